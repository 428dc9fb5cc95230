# Domain to ASCII: ICU on POSIX, the Windows IDN API on Windows, with shared newer UTS #46 data.
target_sources(wendrel_platform PRIVATE uts46_supplement.cpp)
if(WIN32)
  target_sources(wendrel_platform PRIVATE windows/idna.cpp)
else()
  target_sources(wendrel_platform PRIVATE posix/idna.cpp)
endif()
