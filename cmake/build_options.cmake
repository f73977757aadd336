# How every program of this project is built: the interface target parnost_build
# (warnings, hardening, reproducibility) and the runtime, static where it links, which
# add_parnost_executable() applies. Each flag is used where a check finds that the
# toolchain takes it.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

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
    target_link_options(${name} PRIVATE ${parnost_static_link_options})
  endif()
endfunction()

add_library(parnost_build INTERFACE)
target_compile_features(parnost_build INTERFACE cxx_std_17)

# Whether the runtime is linked into the program, and with which link options.
set(parnost_static_runtime OFF)
set(parnost_static_link_options "")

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
  return()
endif()

# GCC, Clang and AppleClang.
target_compile_options(parnost_build INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${PARNOST_WERROR}>:-Werror>)

# The same sources give the same bytes from any directory: paths in the debug
# information and in __FILE__ are relative to the source or build tree.
check_cxx_compiler_flag(-ffile-prefix-map=a=b PARNOST_HAVE_FILE_PREFIX_MAP)
if(PARNOST_HAVE_FILE_PREFIX_MAP)
  target_compile_options(parnost_build INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()

set(hardening_link_options "")
check_cxx_compiler_flag(-fstack-protector-strong PARNOST_HAVE_STACK_PROTECTOR)
if(PARNOST_HAVE_STACK_PROTECTOR)
  target_compile_options(parnost_build INTERFACE -fstack-protector-strong)
  # MinGW brings the protector's support code in at link time.
  list(APPEND hardening_link_options -fstack-protector-strong)
endif()

if(WIN32)
  # No time stamp in the PE header, so that the same sources give the same exe.
  # binutils marks the exe DYNAMIC_BASE and NX_COMPAT by default; the tests check it.
  check_linker_flag(CXX -Wl,--no-insert-timestamp PARNOST_HAVE_NO_TIMESTAMP)
  if(PARNOST_HAVE_NO_TIMESTAMP)
    list(APPEND hardening_link_options -Wl,--no-insert-timestamp)
  endif()
  # Release builds are stripped as they link, so that the exe users download is the
  # exe the tests ran: strip run afterwards would stamp the time into the header.
  check_linker_flag(CXX -s PARNOST_LINKS_STRIPPED)
  if(PARNOST_LINKS_STRIPPED)
    target_link_options(parnost_build INTERFACE $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
  set(static_candidates -static)
else()
  # Position independent, so that the program's addresses are randomised: CMake's
  # POSITION_INDEPENDENT_CODE on every program, with -pie where the runtime is shared.
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_REQUIRED_FLAGS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})

  # _FORTIFY_SOURCE needs the optimiser, and the sanitizers bring checks of their own.
  # Level 3 where the C library takes it; never below what the compiler already sets.
  if(NOT PARNOST_SANITIZE)
    set(CMAKE_REQUIRED_FLAGS -O2)
    check_cxx_source_compiles([[
      #if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 3
      #error
      #endif
      int main() {}]] PARNOST_COMPILER_FORTIFIES_3)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
      #include <cstdio>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
      #error
      #endif
      int main() {}]] PARNOST_HAVE_FORTIFY_3)
    set(CMAKE_REQUIRED_FLAGS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    if(PARNOST_HAVE_FORTIFY_3)
      set(fortify_level 3)
    else()
      set(fortify_level 2)
    endif()
    if(NOT PARNOST_COMPILER_FORTIFIES_3)
      target_compile_options(parnost_build INTERFACE
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${fortify_level}>")
    endif()
  endif()

  # Full RELRO and a stack that cannot be executed; packed relative relocations and
  # unused sections dropped keep the start of a position-independent program cheap.
  check_cxx_compiler_flag("-ffunction-sections -fdata-sections" PARNOST_HAVE_SECTIONS)
  if(PARNOST_HAVE_SECTIONS)
    target_compile_options(parnost_build INTERFACE -ffunction-sections -fdata-sections)
  endif()
  foreach(option IN ITEMS -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,-z,pack-relative-relocs -Wl,--gc-sections)
    string(MAKE_C_IDENTIFIER "PARNOST_LINKS${option}" works)
    check_linker_flag(CXX ${option} ${works})
    if(${works})
      list(APPEND hardening_link_options ${option})
    endif()
  endforeach()
  set(static_candidates -static-pie -static)
endif()
target_link_options(parnost_build INTERFACE ${hardening_link_options})

# The static runtime spares every run the dynamic loader's work on the C++ library.
# AUTO takes it only position independent, and never with the sanitizers; ON takes a
# fixed-address program too.
if(PARNOST_STATIC_RUNTIME STREQUAL "ON" OR (PARNOST_STATIC_RUNTIME STREQUAL "AUTO" AND NOT PARNOST_SANITIZE))
  foreach(candidate IN LISTS static_candidates)
    string(MAKE_C_IDENTIFIER "PARNOST_LINKS${candidate}" works)
    check_linker_flag(CXX "${candidate};${hardening_link_options}" ${works})
    if(${works})
      set(parnost_static_link_options ${candidate})
      break()
    endif()
    if(PARNOST_STATIC_RUNTIME STREQUAL "AUTO")
      break()
    endif()
  endforeach()
  if(parnost_static_link_options)
    set(parnost_static_runtime ON)
  elseif(PARNOST_STATIC_RUNTIME STREQUAL "ON")
    message(FATAL_ERROR "PARNOST_STATIC_RUNTIME is ON, but a static program does not link here "
      "(${static_candidates}; is there no static C or C++ library?): set it to AUTO or OFF")
  endif()
endif()
unset(CMAKE_REQUIRED_FLAGS)

if(NOT parnost_static_runtime)
  message(STATUS "parnost: shared runtime")
elseif(parnost_static_link_options STREQUAL "-static" AND NOT WIN32)
  message(STATUS "parnost: runtime linked statically (-static), not position independent: -static-pie does not link here")
else()
  message(STATUS "parnost: runtime linked statically (${parnost_static_link_options})")
endif()

if(PARNOST_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(parnost_build INTERFACE ${sanitize_flags})
  target_link_options(parnost_build INTERFACE ${sanitize_flags})
endif()
