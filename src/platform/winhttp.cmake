# WinHTTP: the system's on Windows; on POSIX our own client on Boost.Asio, Boost.Beast and OpenSSL.
target_sources(wendrel_platform PRIVATE winhttp_error_words.cpp)
if(WIN32)
  target_sources(wendrel_platform PRIVATE windows/winhttp.cpp)
else()
  target_sources(wendrel_platform PRIVATE
    posix/winhttp.cpp posix/winhttp_handles.cpp posix/winhttp_request.cpp posix/winhttp_transport.cpp
    posix/winhttp_tls.cpp posix/winhttp_http.cpp posix/winhttp_frames.cpp posix/winhttp_websocket.cpp
    posix/winhttp_proxy.cpp posix/desktop_proxy.cpp posix/winhttp_failure.cpp)
  # libproxy is loaded when first asked (desktop_proxy.cpp); only its header is needed here.
  find_path(WENDREL_LIBPROXY_INCLUDE_DIR proxy.h REQUIRED DOC "libproxy's header (libproxy-dev)")
  target_include_directories(wendrel_platform SYSTEM PRIVATE "${WENDREL_LIBPROXY_INCLUDE_DIR}")
  target_link_libraries(wendrel_platform PRIVATE boost_headers ${CMAKE_DL_LIBS})
endif()
