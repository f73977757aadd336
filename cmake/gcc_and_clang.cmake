# GCC, Clang and AppleClang: warnings, reproducibility, hardening and the runtime,
# each flag where a check finds that the toolchain takes it.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)
include(CMakePushCheckState)

# The checks below set the flags that their trial programs need; none stays set after.
cmake_push_check_state(RESET)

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

# A linker only warns of an option that it does not take for its target (binutils 2.40
# packs relative relocations on x86 alone): the link checks below fail on a warning, and
# PARNOST_WERROR makes the linker's warnings errors as it does the compiler's.
check_linker_flag(CXX -Wl,--fatal-warnings PARNOST_LINKS_FATAL_WARNINGS)
set(fatal_link_warnings "")
if(PARNOST_LINKS_FATAL_WARNINGS)
  set(fatal_link_warnings -Wl,--fatal-warnings)
  target_link_options(parnost_build INTERFACE $<$<BOOL:${PARNOST_WERROR}>:${fatal_link_warnings}>)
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
  # Position independent, so that the program's addresses are randomised: with the
  # shared runtime, CMake's POSITION_INDEPENDENT_CODE (-pie); with -static-pie, the
  # compile option CMake uses for it (add_parnost_executable).
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_REQUIRED_FLAGS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})

  # _FORTIFY_SOURCE needs the optimiser, and the sanitizers bring checks of their own.
  # Level 3 where the C library takes it; never below what the compiler already sets.
  if(NOT PARNOST_SANITIZE)
    cmake_push_check_state()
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
    cmake_pop_check_state()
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

  # Full RELRO and a stack that cannot be executed; unused sections dropped keep the
  # start of a position-independent program cheap.
  check_cxx_compiler_flag("-ffunction-sections -fdata-sections" PARNOST_HAVE_SECTIONS)
  if(PARNOST_HAVE_SECTIONS)
    target_compile_options(parnost_build INTERFACE -ffunction-sections -fdata-sections)
  endif()
  foreach(option IN ITEMS -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
    string(MAKE_C_IDENTIFIER "PARNOST_LINKS${option}" works)
    set(trial ${fatal_link_warnings} ${option})
    check_linker_flag(CXX "${trial}" ${works})
    if(${works} AND option MATCHES "pack-relative-relocs")
      # Packed relative relocations pay in a static program, which relocates the whole
      # C library itself. A program on the shared runtime has few, and the loader's
      # work dwarfs them (without them a run counts 0.9996 of the instructions it counts
      # with them, callgrind), while they would ask for glibc 2.36 (GLIBC_ABI_DT_RELR)
      # where its symbols need 2.34: add_parnost_executable() gives them to static
      # programs.
      set(parnost_static_pack_relocations ${option})
    elseif(${works})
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
    check_linker_flag(CXX "${candidate};${hardening_link_options};${parnost_static_pack_relocations}" ${works})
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
cmake_pop_check_state()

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
