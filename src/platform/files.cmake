# File metadata, shared reading, exclusive creation, replacing renames.
if(WIN32)
  target_sources(wendrel_platform PRIVATE windows/files.cpp)
else()
  target_sources(wendrel_platform PRIVATE posix/files.cpp posix/lock_probe.cpp)
endif()
