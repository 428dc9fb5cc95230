# Windows programs of the build: wmain entry and the application manifest in their resources.
set(WENDREL_MANIFEST_FILE "${PROJECT_SOURCE_DIR}/src/platform/windows/wendrel.manifest")
set(WENDREL_MANIFEST_RC "${CMAKE_BINARY_DIR}/manifest/manifest.rc")
configure_file("${PROJECT_SOURCE_DIR}/src/platform/windows/manifest.rc.in" "${WENDREL_MANIFEST_RC}" @ONLY)

# Gives `target` the manifest. With WMAIN, wmain is its entry, which receives the command line as
# UTF-16 so that any argument passes unchanged.
function(wendrel_windows_program target)
  cmake_parse_arguments(ARG "WMAIN" "" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE "${WENDREL_MANIFEST_RC}")
  set_property(SOURCE "${WENDREL_MANIFEST_RC}" APPEND PROPERTY OBJECT_DEPENDS "${WENDREL_MANIFEST_FILE}")
  if(ARG_WMAIN)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
