if(WIN32)
  target_sources(wendrel_platform PRIVATE windows/process_start.cpp)
else()
  target_sources(wendrel_platform PRIVATE posix/process_start.cpp)
  # The code of the launch's children may call nothing outside itself: it is built without the
  # sanitizers' and the stack protector's calls, and a test reads its object for any other.
  add_library(wendrel_launch_children OBJECT posix/process_start_children.cpp)
  target_include_directories(wendrel_launch_children PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(wendrel_launch_children PRIVATE -fno-sanitize=all -fno-stack-protector)
  target_sources(wendrel_platform PRIVATE $<TARGET_OBJECTS:wendrel_launch_children>)
endif()
