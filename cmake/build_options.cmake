# How every program of this project is built, as the interface target parnost_build:
# warnings, the runtime (static where it links), hardening and reproducibility.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

option(PARNOST_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PARNOST_WERROR "Treat compiler warnings as errors" OFF)
set(PARNOST_STATIC_RUNTIME AUTO CACHE STRING
  "Link the C and C++ runtime into the executable: AUTO where a static program links, ON, OFF")
set_property(CACHE PARNOST_STATIC_RUNTIME PROPERTY STRINGS AUTO ON OFF)
if(PARNOST_SANITIZE AND PARNOST_STATIC_RUNTIME)
  if(PARNOST_STATIC_RUNTIME STREQUAL "AUTO")
    set(PARNOST_STATIC_RUNTIME OFF)
  else()
    message(FATAL_ERROR "The sanitizers need the shared runtime: set PARNOST_STATIC_RUNTIME=OFF")
  endif()
endif()

add_library(parnost_build INTERFACE)
target_compile_features(parnost_build INTERFACE cxx_std_17)

if(MSVC) # cl and clang-cl
  target_compile_options(parnost_build INTERFACE /W4 $<$<BOOL:${PARNOST_WERROR}>:/WX>)
  # The static runtime is a choice of library, made per target (MSVC_RUNTIME_LIBRARY).
  if(PARNOST_STATIC_RUNTIME)
    set(parnost_static_runtime ON)
    message(STATUS "parnost: runtime linked statically (MSVC_RUNTIME_LIBRARY)")
  else()
    set(parnost_static_runtime OFF)
    message(STATUS "parnost: shared runtime")
  endif()
  return()
endif()

# GCC, Clang and AppleClang.
target_compile_options(parnost_build INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${PARNOST_WERROR}>:-Werror>)

# Whether a program that uses the C++ streams links with these options, as the build
# will link it.
function(check_link_options result)
  set(CMAKE_REQUIRED_FLAGS "${link_check_compile_flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  # The result is a cache variable, seen outside the function too.
  check_cxx_source_compiles("#include <iostream>\nint main() { std::cout << 1; }" ${result})
endfunction()

set(hardening_link_options "")
set(link_check_compile_flags "")
check_cxx_compiler_flag(-fstack-protector-strong PARNOST_HAVE_STACK_PROTECTOR)
if(PARNOST_HAVE_STACK_PROTECTOR)
  target_compile_options(parnost_build INTERFACE -fstack-protector-strong)
  # MinGW brings the protector's support code in at link time.
  list(APPEND hardening_link_options -fstack-protector-strong)
endif()

if(WIN32)
  # No time stamp in the PE header, so that the same sources give the same exe.
  check_link_options(PARNOST_HAVE_NO_TIMESTAMP -Wl,--no-insert-timestamp)
  if(PARNOST_HAVE_NO_TIMESTAMP)
    list(APPEND hardening_link_options -Wl,--no-insert-timestamp)
  endif()
  set(static_link_options -static)
else()
  # Position independent, so that the program's addresses are randomised; full RELRO; a
  # stack that cannot be executed; packed relative relocations and unused sections
  # dropped, which keep the start of a position-independent program cheap.
  check_cxx_compiler_flag(-fPIE PARNOST_HAVE_PIE_CODE)
  if(PARNOST_HAVE_PIE_CODE)
    set(link_check_compile_flags -fPIE)
    target_compile_options(parnost_build INTERFACE -fPIE)
  endif()
  # _FORTIFY_SOURCE needs the optimiser, and the sanitizers bring checks of their own.
  if(NOT PARNOST_SANITIZE)
    target_compile_options(parnost_build INTERFACE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  check_cxx_compiler_flag("-ffunction-sections -fdata-sections" PARNOST_HAVE_SECTIONS)
  if(PARNOST_HAVE_SECTIONS)
    target_compile_options(parnost_build INTERFACE -ffunction-sections -fdata-sections)
  endif()
  foreach(option IN ITEMS -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,-z,pack-relative-relocs -Wl,--gc-sections)
    string(MAKE_C_IDENTIFIER "PARNOST_LINKS${option}" works)
    check_link_options(${works} ${option})
    if(${works})
      list(APPEND hardening_link_options ${option})
    endif()
  endforeach()
  if(PARNOST_HAVE_PIE_CODE)
    check_link_options(PARNOST_LINKS_PIE -pie ${hardening_link_options})
    check_link_options(PARNOST_LINKS_STATIC_PIE -static-pie ${hardening_link_options})
  endif()
  if(PARNOST_LINKS_STATIC_PIE)
    set(static_link_options -static-pie)
  else()
    set(static_link_options -static)
  endif()
endif()
target_link_options(parnost_build INTERFACE ${hardening_link_options})

# The static runtime spares every run the dynamic loader's work on the C++ library.
set(parnost_static_runtime OFF)
if(PARNOST_STATIC_RUNTIME)
  check_link_options(PARNOST_LINKS_STATIC ${static_link_options} ${hardening_link_options})
  if(PARNOST_LINKS_STATIC)
    set(parnost_static_runtime ON)
  elseif(NOT PARNOST_STATIC_RUNTIME STREQUAL "AUTO")
    message(FATAL_ERROR "PARNOST_STATIC_RUNTIME is ON, but a static program does not link here "
      "(${static_link_options}; is there no static C or C++ library?): set it to AUTO or OFF")
  endif()
endif()
if(parnost_static_runtime)
  target_link_options(parnost_build INTERFACE ${static_link_options})
  message(STATUS "parnost: runtime linked statically (${static_link_options})")
else()
  if(PARNOST_LINKS_PIE)
    target_link_options(parnost_build INTERFACE -pie)
  endif()
  message(STATUS "parnost: shared runtime")
endif()

if(PARNOST_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(parnost_build INTERFACE ${sanitize_flags})
  target_link_options(parnost_build INTERFACE ${sanitize_flags})
endif()
