# How every program of this project is built: the interface target parnost_build
# (warnings, hardening, reproducibility) and the runtime, static where it links, which
# add_parnost_executable() applies. Each flag is used where a check finds that the
# toolchain takes it.

# A program of this project, built as set up below; SHARED_RUNTIME: with the shared
# runtime whatever was chosen.
function(add_parnost_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 program "SHARED_RUNTIME" "" "")
  add_executable(${name} ${program_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE parnost_build)
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
  if(NOT parnost_static_runtime OR program_SHARED_RUNTIME)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  elseif(MSVC)
    set_target_properties(${name} PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  else()
    # POSITION_INDEPENDENT_CODE would link with -pie, which -static-pie replaces.
    if(parnost_static_link_options STREQUAL "-static-pie")
      target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    target_link_options(${name} PRIVATE ${parnost_static_link_options} ${parnost_static_pack_relocations})
  endif()
endfunction()

add_library(parnost_build INTERFACE)
target_compile_features(parnost_build INTERFACE cxx_std_17)
# Offsets and times of 64 bits on 32-bit targets too, so that input in a file is left
# where reading stopped at any offset (glibc and MinGW-w64 take _FILE_OFFSET_BITS;
# glibc since 2.34 _TIME_BITS, which needs it). 64-bit targets have them already.
target_compile_definitions(parnost_build INTERFACE _FILE_OFFSET_BITS=64 $<$<NOT:$<BOOL:${WIN32}>>:_TIME_BITS=64>)

# Whether the runtime is linked into the program, and with which link options.
set(parnost_static_runtime OFF)
set(parnost_static_link_options "")
set(parnost_static_pack_relocations "")

if(MSVC) # cl and clang-cl
  if(PARNOST_SANITIZE)
    message(FATAL_ERROR "PARNOST_SANITIZE is for GCC and Clang; with MSVC, add /fsanitize=address to CMAKE_CXX_FLAGS")
  endif()
  target_compile_options(parnost_build INTERFACE /W4 $<$<BOOL:${PARNOST_WERROR}>:/WX>)
  # The static runtime is a choice of library, made per target (MSVC_RUNTIME_LIBRARY).
  if(PARNOST_STATIC_RUNTIME)
    set(parnost_static_runtime ON)
    message(STATUS "parnost: runtime linked statically (MSVC_RUNTIME_LIBRARY)")
  else()
    message(STATUS "parnost: shared runtime")
  endif()
else()
  include(${CMAKE_CURRENT_LIST_DIR}/gcc_and_clang.cmake)
endif()
