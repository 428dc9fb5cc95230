# Errors, console, native text, path keys and the form of paths for file calls, the running
# process, threads.
if(WIN32)
  target_sources(wendrel_platform PRIVATE
    windows/os_error.cpp windows/system_message.cpp windows/console.cpp windows/native_text.cpp windows/path_key.cpp
    windows/long_path.cpp
    windows/process.cpp windows/thread.cpp)
else()
  target_sources(wendrel_platform PRIVATE
    posix/os_error.cpp posix/console.cpp posix/native_text.cpp posix/path_key.cpp
    posix/process.cpp posix/thread.cpp)
endif()
