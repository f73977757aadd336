add_pytest(cases MODULE test_cases.py TIMEOUT 60 ARGS --program=$<TARGET_FILE:parnost>)
add_pytest(runner MODULE test_runner.py TIMEOUT 300 ARGS --fixture=$<TARGET_FILE:fixture>)

# The terminal test follows the program's processes through /proc.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The job-control cases hold back the program's tcsetattr with a preloaded library, which
  # reaches only a program linked with the shared C library: where the program has its
  # runtime linked in, they run a copy, built alike, that has not.
  add_library(slow_tcsetattr MODULE doubles/slow_tcsetattr.cpp)
  target_link_libraries(slow_tcsetattr PRIVATE ${CMAKE_DL_LIBS})
  set(preloadable_program parnost)
  if(parnost_static_runtime)
    set(preloadable_program parnost_shared_runtime)
    add_parnost_executable(parnost_shared_runtime SHARED_RUNTIME ${PROJECT_SOURCE_DIR}/src/main.cpp
      ${parnost_platform_sources})
  endif()
  add_test(NAME terminal COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/terminal_test.py $<TARGET_FILE:parnost>
    --preloadable $<TARGET_FILE:${preloadable_program}> --slow-tcsetattr $<TARGET_FILE:slow_tcsetattr>)
  set_tests_properties(terminal PROPERTIES LABELS timing RESOURCE_LOCK "${timing_locks}")
endif()

# Everything that cmake --install puts under the prefix.
set(installed_files
  ${CMAKE_INSTALL_BINDIR}/parnost
  ${CMAKE_INSTALL_MANDIR}/man1/parnost.1
  ${CMAKE_INSTALL_DATADIR}/applications/parnost.desktop
  ${CMAKE_INSTALL_DOCDIR}/LICENSE
  ${CMAKE_INSTALL_DOCDIR}/README.md)

# ELF programs only; GNU binutils' tools, whatever the compiler: LLVM's objdump names
# no PLT entry.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  find_program(GNU_READELF readelf)
  find_program(GNU_OBJDUMP objdump)
  if(GNU_READELF AND GNU_OBJDUMP)
    add_pytest(hardening MODULE test_hardening.py
      ARGS --readelf=${GNU_READELF} --objdump=${GNU_OBJDUMP} --program=$<TARGET_FILE:parnost>)
    # The sanitizers take the shared runtime whatever is asked.
    if(NOT PARNOST_STATIC_RUNTIME STREQUAL "OFF" AND NOT PARNOST_SANITIZE)
      add_test(NAME static_runtime COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/static_runtime.py
        --readelf ${GNU_READELF} --cxx ${CMAKE_CXX_COMPILER} "--flags=${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}"
        --runtime ${PARNOST_STATIC_RUNTIME} $<TARGET_FILE:parnost>)
    endif()
    # The tarball's program runs on any distribution only with the runtime linked in.
    if(parnost_static_runtime)
      add_test(NAME package.tarball COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/packages.py tarball
        --build ${PROJECT_BINARY_DIR} --config $<CONFIG> --cpack ${CMAKE_CPACK_COMMAND}
        --readelf ${GNU_READELF} --work ${CMAKE_CURRENT_BINARY_DIR}/tarball --version ${PROJECT_VERSION}
        --installed ${installed_files})
    endif()
  else()
    add_skipped_test(hardening "The hardening test" "readelf or objdump not found; apt-get install binutils")
  endif()
endif()

add_test(NAME install COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DCONFIG=$<CONFIG>
  -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/installed "-DFILES=${installed_files}"
  -P ${CMAKE_CURRENT_SOURCE_DIR}/installed.cmake)

# The manual page and the desktop entry, each through its own lint; the page also as
# man renders it, which must not warn.
set(manual ${PROJECT_SOURCE_DIR}/doc/parnost.1)
find_program(MANDOC mandoc)
find_program(MAN man)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(MANDOC AND MAN)
  add_test(NAME manual.lint COMMAND ${MANDOC} -T lint -W warning ${manual})
  add_test(NAME manual.render COMMAND sh -c "\"$0\" --warnings -l \"$1\" 2>&1 >/dev/null" ${MAN} ${manual})
  set_tests_properties(manual.render PROPERTIES FAIL_REGULAR_EXPRESSION "." ENVIRONMENT "MANWIDTH=80")
else()
  add_skipped_test(manual "The manual page's tests" "mandoc or man not found; apt-get install mandoc man-db")
endif()
# Started from the applications menu as a desktop starts it; /proc and a subreaper keep
# track of what the launcher starts.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(XVFB Xvfb)
  find_program(XTERM xterm)
  find_program(GIO gio)
  find_program(XDOTOOL xdotool)
  if(XVFB AND XTERM AND GIO AND XDOTOOL)
    add_test(NAME desktop_launch COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/desktop_launch.py
      --build ${PROJECT_BINARY_DIR} --config $<CONFIG> --cmake ${CMAKE_COMMAND}
      --work ${CMAKE_CURRENT_BINARY_DIR}/desktop_launch
      --xvfb ${XVFB} --xterm ${XTERM} --gio ${GIO} --xdotool ${XDOTOOL})
    set_tests_properties(desktop_launch PROPERTIES LABELS timing RESOURCE_LOCK "${timing_locks}")
  else()
    add_skipped_test(desktop_launch "The desktop launch test"
      "Xvfb, xterm, gio or xdotool not found; apt-get install xvfb xterm libglib2.0-bin xdotool")
  endif()
endif()
add_pytest(docs.exit_status MODULE test_exit_status_docs.py
  ARGS --manual=${manual} --windows-readme=${PROJECT_SOURCE_DIR}/doc/README-windows.txt)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/doc/parnost.desktop)
  set_tests_properties(desktop_entry PROPERTIES FAIL_REGULAR_EXPRESSION ".")
else()
  add_skipped_test(desktop_entry "The desktop entry's test" "desktop-file-validate not found; apt-get install desktop-file-utils")
endif()

# Configured and built again from scratch, with this build's generator, compiler and
# flags.
set(from_scratch_options --generator ${CMAKE_GENERATOR} --config $<CONFIG>
  --cmake ${CMAKE_COMMAND} --cpack ${CMAKE_CPACK_COMMAND}
  --host-option=-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} "--host-option=-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}")
if(CMAKE_MAKE_PROGRAM)
  list(APPEND from_scratch_options --host-option=-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM})
endif()
set(elf_tools "")
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND GNU_READELF AND GNU_OBJDUMP)
  set(elf_tools --readelf ${GNU_READELF} --objdump ${GNU_OBJDUMP})
endif()
add_test(NAME static_fallback COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/static_fallback.py
  --source ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/static_fallback ${from_scratch_options}
  ${elf_tools})

include(windows_beside.cmake)

# The Debian package, from a build with the shared runtime; the sanitizer suite's would be
# an ordinary build like the others'.
find_program(LINTIAN lintian)
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
set(reproducible_deb "")
if(PARNOST_SANITIZE)
elseif(LINTIAN AND DPKG_DEB AND DPKG_SHLIBDEPS)
  add_test(NAME package.deb COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/packages.py deb
    --source ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/deb ${from_scratch_options}
    --lintian ${LINTIAN} --dpkg-deb ${DPKG_DEB} --version ${PROJECT_VERSION})
  set(reproducible_deb --deb)
else()
  add_skipped_test(package.deb "The Debian package's test and its reproducibility"
    "lintian, dpkg-deb or dpkg-shlibdeps not found; apt-get install lintian dpkg-dev")
endif()

if(NOT PARNOST_SANITIZE)
  add_test(NAME reproducible COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/reproducible.py
    --source ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/reproducible ${from_scratch_options}
    --version ${PROJECT_VERSION} ${reproducible_windows} ${reproducible_deb})
endif()
foreach(test IN LISTS from_scratch_tests)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES LABELS slow RESOURCE_LOCK ${test})
  endif()
endforeach()
