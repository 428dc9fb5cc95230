# Compiler and linker protections of the built programs (WENDREL_HARDEN), as Debian gives every
# package it builds. Included by the top CMakeLists.txt after the sanitizer options.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

option(WENDREL_HARDEN "Build with stack protector, checked libc and libstdc++ calls and hardened linking" ON)
option(WENDREL_FORTIFY_SOURCE "Checked libc calls (_FORTIFY_SOURCE) in optimised native builds; part of WENDREL_HARDEN" ON)

# True in the configurations that get _FORTIFY_SOURCE; the hardening tests expect it from the same
# expression. It needs optimisation (glibc warns without it) and stays out of sanitizer builds,
# where its checked variants of memcpy and friends get in the way of AddressSanitizer's.
set(WENDREL_FORTIFY_ACTIVE "0")
if(WENDREL_HARDEN AND WENDREL_FORTIFY_SOURCE AND NOT WENDREL_SANITIZE AND NOT WENDREL_FUZZ AND NOT WIN32)
  set(WENDREL_FORTIFY_ACTIVE "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
endif()

if(NOT WENDREL_HARDEN)
  return()
endif()

# libstdc++'s precondition checks (operator[] in range, front() of a non-empty container, ...): a
# wrong index aborts in place of reading or writing past the end.
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_compile_options(-fstack-protector-strong)

if(WIN32)
  # The guard and its failure handler come from libssp, which the driver links when it sees the
  # option; the global -static link takes it as libssp.a, so no DLL joins the system's.
  # ASLR, high-entropy ASLR and DEP are the linker's defaults; tests/hardening checks that they
  # stay on.
  add_link_options(-fstack-protector-strong)
  return()
endif()

add_compile_options(-fstack-clash-protection)
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
# Control-flow protection by processor: on x86 the IBT and SHSTK marks (endbr64 at every indirect
# branch target, shadow-stack-safe code), on 64-bit ARM BTI and PAC (bti landing pads, signed
# return addresses).
# Everything compiled here carries the processor's marks (tests/hardening checks each object),
# but the linker marks a binary only when every input does, and Debian 12's glibc start files
# (Scrt1.o, crti.o, crtn.o, and on arm64 crtbeginS.o too) carry none: _start, _init and _fini
# begin without a landing pad, so a loader that enforced IBT or BTI would stop the program at
# once. The binaries therefore claim no such feature, and no option forces the marks;
# tests/hardening fails on any claim that the entry points or the link's inputs do not bear out.
# (PAC needs no claim: its instructions are no-ops where the processor lacks it.)
set(WENDREL_CONTROL_FLOW_MARKS "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  add_compile_options(-fcf-protection)
  set(WENDREL_CONTROL_FLOW_MARKS x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  add_compile_options(-mbranch-protection=standard)
  set(WENDREL_CONTROL_FLOW_MARKS aarch64)
endif()

if(WENDREL_FORTIFY_ACTIVE)
  # Level 3 also checks sizes known only at run time; it needs __builtin_dynamic_object_size.
  check_cxx_source_compiles([[
    #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
    #error no __builtin_dynamic_object_size
    #endif
    int main() { return 0; }]] WENDREL_HAVE_DYNAMIC_OBJECT_SIZE)
  if(WENDREL_HAVE_DYNAMIC_OBJECT_SIZE)
    set(fortify_level 3)
  else()
    set(fortify_level 2)
  endif()
  # -U first: some compilers define a level of their own.
  add_compile_options("$<${WENDREL_FORTIFY_ACTIVE}:-U_FORTIFY_SOURCE>"
                      "$<${WENDREL_FORTIFY_ACTIVE}:-D_FORTIFY_SOURCE=${fortify_level}>")
endif()
