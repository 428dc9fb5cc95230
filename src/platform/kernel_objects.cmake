# Named mutexes and events: the Windows calls, or our own file-and-flock objects on POSIX.
if(WIN32)
  target_sources(wendrel_platform PRIVATE windows/kernel_objects.cpp windows/kernel_object_cause.cpp)
else()
  target_sources(wendrel_platform PRIVATE
    posix/kernel_objects.cpp posix/object_namespace.cpp posix/namespace_folders.cpp posix/signal_fifos.cpp
    posix/security_descriptor_text.cpp posix/kernel_object_cause.cpp)
endif()
