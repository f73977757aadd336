# The tests of a POSIX build: Linux, macOS and the BSDs, and a Linux cross build, whose
# programs run under its emulator. tests/CMakeLists.txt includes it after registering the
# tests that are the same on every platform; tests/README.md says what each one checks.
if(emulator_missing)
  add_skipped_test(cases "The tests that run the program"
    "no emulator for ${CMAKE_SYSTEM_PROCESSOR} found; apt-get install qemu-user-static")
else()
  add_pytest(cases MODULE test_cases.py TIMEOUT 60 ARGS --program=$<TARGET_FILE:parnost> ${emulator_options})
  # The pause's keys and rules, from a table, without a terminal.
  add_parnost_executable(pause_keys pause_keys.cpp ${parnost_pause_key_sources})
  target_include_directories(pause_keys PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME pause.keys COMMAND pause_keys)
  add_pytest(runner MODULE test_runner.py TIMEOUT 300
    ARGS --fixture=$<TARGET_FILE:fixture> ${emulator_options})
  add_pytest(nonblocking MODULE test_nonblocking.py TIMEOUT 60 ARGS --program=$<TARGET_FILE:parnost> ${emulator_options})
endif()

# The terminal test follows the program's processes through /proc. Under an emulator it
# would test the emulator's signals and terminal calls as much as the program's.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  # Some cases trouble the program through a preloaded library (slow_tcsetattr holds back
  # its tcsetattr, pause_faults its write and read), which reaches only a program linked
  # with the shared C library: where the program has its runtime linked in, they run a
  # copy, built alike, that has not.
  add_library(slow_tcsetattr MODULE doubles/slow_tcsetattr.cpp)
  target_link_libraries(slow_tcsetattr PRIVATE ${CMAKE_DL_LIBS})
  add_library(pause_faults MODULE doubles/pause_faults.cpp)
  target_link_libraries(pause_faults PRIVATE ${CMAKE_DL_LIBS})
  set(preloadable_program parnost)
  if(parnost_static_runtime)
    set(preloadable_program parnost_shared_runtime)
    add_parnost_executable(parnost_shared_runtime SHARED_RUNTIME ${PROJECT_SOURCE_DIR}/src/main.cpp
      ${parnost_platform_sources})
  endif()
  # The cases mostly wait, each on terminals and in process groups of its own, so several
  # run side by side for each core.
  add_pytest(terminal MODULE test_terminal.py WORKERS auto TIMEOUT 60
    ARGS --waiting-cases --program=$<TARGET_FILE:parnost> --preloadable=$<TARGET_FILE:${preloadable_program}>
    --slow-tcsetattr=$<TARGET_FILE:slow_tcsetattr> --pause-faults=$<TARGET_FILE:pause_faults>)
  set_tests_properties(terminal PROPERTIES LABELS timing)
  # The pause as a job of dash, bash, zsh, mksh and busybox sh, those installed.
  add_pytest(terminal.shells MODULE test_pause_in_shells.py WORKERS auto TIMEOUT 120
    ARGS --waiting-cases --program=$<TARGET_FILE:parnost>)
  set_tests_properties(terminal.shells PROPERTIES LABELS timing)
endif()

# Standard output on a terminal that hangs up during the pause; the program runs
# natively, as an emulator would stand between it and its terminals.
if(NOT CMAKE_CROSSCOMPILING)
  add_pytest(output_hangup MODULE test_output_hangup.py ARGS --program=$<TARGET_FILE:parnost>)
endif()

# Everything that cmake --install puts under the prefix.
set(installed_files
  ${CMAKE_INSTALL_BINDIR}/parnost
  ${CMAKE_INSTALL_MANDIR}/man1/parnost.1
  ${CMAKE_INSTALL_DATADIR}/applications/parnost.desktop
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/parnost.svg
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps/parnost.png
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/24x24/apps/parnost.png
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps/parnost.png
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps/parnost.png
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps/parnost.png
  ${CMAKE_INSTALL_DATADIR}/metainfo/io.github.borvendustel.parnost.metainfo.xml
  ${CMAKE_INSTALL_DOCDIR}/LICENSE
  ${CMAKE_INSTALL_DOCDIR}/NEWS
  ${CMAKE_INSTALL_DOCDIR}/README)
if(PARNOST_NOTICES)
  list(APPEND installed_files ${CMAKE_INSTALL_DOCDIR}/THIRD-PARTY-NOTICES)
endif()
list(TRANSFORM installed_files PREPEND --installed= OUTPUT_VARIABLE installed)

# What the packages are named for: the tarball the machine as `uname -m` prints it, the
# Debian package the architecture as dpkg names it, on the target.
string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} machine)
set(deb_architecture ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
if(NOT deb_architecture)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# ELF programs only; GNU binutils' tools, whatever the compiler: LLVM's objdump names
# no PLT entry. A cross build's are the toolchain's, which read its target.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  if(CMAKE_CROSSCOMPILING)
    set(GNU_READELF ${CMAKE_READELF})
    set(GNU_OBJDUMP ${CMAKE_OBJDUMP})
  else()
    find_program(GNU_READELF readelf)
    find_program(GNU_OBJDUMP objdump)
  endif()
  if(GNU_READELF AND GNU_OBJDUMP)
    # A static program may be at a fixed address only where the C library has no start
    # file for a position-independent one (rcrt1.o, which -static-pie links), as on
    # armhf: what the platform offers, not what the build chose.
    set(fixed_address "")
    if(parnost_static_runtime)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
        OUTPUT_VARIABLE static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT IS_ABSOLUTE "${static_pie_start}")
        set(fixed_address --fixed-address)
      endif()
    endif()
    add_pytest(hardening MODULE test_hardening.py
      ARGS --readelf=${GNU_READELF} --objdump=${GNU_OBJDUMP} --program=$<TARGET_FILE:parnost> ${fixed_address})
    # The sanitizers take the shared runtime whatever is asked.
    if(NOT PARNOST_STATIC_RUNTIME STREQUAL "OFF" AND NOT PARNOST_SANITIZE)
      add_pytest(static_runtime MODULE test_static_runtime.py
        ARGS --readelf=${GNU_READELF} --cxx=${CMAKE_CXX_COMPILER} "--flags=${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}"
          --runtime=${PARNOST_STATIC_RUNTIME} --program=$<TARGET_FILE:parnost>)
    endif()
    # The tarball's program runs on any distribution only with the runtime linked in.
    # Its name is checked against the machine that the target itself reports.
    if(parnost_static_runtime AND NOT emulator_missing)
      add_parnost_executable(uname_machine uname_machine.cpp)
      add_pytest(package.tarball MODULE test_packages.py::TestTarball
        ARGS --build=${PROJECT_BINARY_DIR} --config=$<CONFIG> --cpack=${CMAKE_CPACK_COMMAND}
          --readelf=${GNU_READELF} --project-version=${PROJECT_VERSION} --uname=$<TARGET_FILE:uname_machine>
          ${emulator_options} ${installed})
    endif()
  else()
    add_skipped_test(hardening "The hardening test" "readelf or objdump not found; apt-get install binutils")
  endif()
endif()

add_pytest(install MODULE test_install.py
  ARGS --build=${PROJECT_BINARY_DIR} --config=$<CONFIG> --cmake=${CMAKE_COMMAND} ${installed})
# What the documents repeat, held to its home; each build holds the names of its own
# packages to the README's list of downloads.
set(with_tarball "")
if(parnost_static_runtime)
  set(with_tarball --with-tarball)
endif()
add_pytest(docs.facts MODULE test_docs_facts.py
  ARGS --source=${PROJECT_SOURCE_DIR} --build=${PROJECT_BINARY_DIR} --zip=${PARNOST_WINDOWS_ZIP}.zip
    --architecture=${deb_architecture} ${with_tarball} ${installed})

# The manual page and the desktop entry, each through its own lint; the page also as
# man renders it, which must not warn, in UTF-8 and in the C locale of a fresh account.
# They are the same for every target, and the desktop launch runs the program on this
# machine's desktop: a cross build leaves them to its host.
if(NOT CMAKE_CROSSCOMPILING)
  set(manual ${PROJECT_SOURCE_DIR}/doc/parnost.1)
  find_program(MANDOC mandoc)
  find_program(MAN man)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(MANDOC AND MAN)
    add_test(NAME manual.lint COMMAND ${MANDOC} -T lint -W warning ${manual})
    add_test(NAME manual.render COMMAND sh -c
      "for locale in C.UTF-8 C; do LC_ALL=$locale \"$0\" --warnings -l \"$1\" 2>&1 >/dev/null; done" ${MAN} ${manual})
    set_tests_properties(manual.render PROPERTIES FAIL_REGULAR_EXPRESSION "." ENVIRONMENT "MANWIDTH=80")
  else()
    add_skipped_test(manual "The manual page's tests" "mandoc or man not found; apt-get install mandoc man-db")
  endif()
  # The icon's images are what doc/icon/make_icons makes of its drawing; the installed
  # desktop entry finds its icon, and the metainfo passes appstreamcli and names what is
  # installed.
  find_program(RSVG_CONVERT rsvg-convert)
  find_program(ICOTOOL icotool)
  find_program(APPSTREAMCLI appstreamcli)
  if(RSVG_CONVERT AND ICOTOOL)
    add_pytest(icon MODULE test_icon.py ARGS --source=${PROJECT_SOURCE_DIR} --rsvg-convert=${RSVG_CONVERT}
      --icotool=${ICOTOOL})
  else()
    add_skipped_test(icon "The icon's test" "rsvg-convert or icotool not found; apt-get install librsvg2-bin icoutils")
  endif()
  if(APPSTREAMCLI)
    add_pytest(desktop_listing MODULE test_desktop_listing.py ARGS --cmake=${CMAKE_COMMAND} --build=${PROJECT_BINARY_DIR}
      --config=$<CONFIG> --appstreamcli=${APPSTREAMCLI} --project-version=${PROJECT_VERSION} --release-day=${release_day})
  else()
    add_skipped_test(desktop_listing "The desktop listing's test" "appstreamcli not found; apt-get install appstream")
  endif()
  # Started from the applications menu as a desktop starts it; /proc and a subreaper keep
  # track of what the launcher starts.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_program(XVFB Xvfb)
    find_program(XTERM xterm)
    find_program(GIO gio)
    find_program(XDOTOOL xdotool)
    if(XVFB AND XTERM AND GIO AND XDOTOOL)
      add_pytest(desktop_launch MODULE test_desktop_launch.py
        ARGS --build=${PROJECT_BINARY_DIR} --config=$<CONFIG> --cmake=${CMAKE_COMMAND}
          --xvfb=${XVFB} --xterm=${XTERM} --gio=${GIO} --xdotool=${XDOTOOL})
      set_tests_properties(desktop_launch PROPERTIES LABELS timing)
    else()
      add_skipped_test(desktop_launch "The desktop launch test"
        "Xvfb, xterm, gio or xdotool not found; apt-get install xvfb xterm libglib2.0-bin xdotool")
    endif()
  endif()
  add_pytest(docs.exit_status MODULE test_exit_status_docs.py
    ARGS --source=${PROJECT_SOURCE_DIR} --manual=${manual} --windows-readme=${PROJECT_SOURCE_DIR}/doc/README-windows.txt)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_entry COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/doc/parnost.desktop)
    set_tests_properties(desktop_entry PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  else()
    add_skipped_test(desktop_entry "The desktop entry's test" "desktop-file-validate not found; apt-get install desktop-file-utils")
  endif()
endif()

# Configured and built again from scratch, with this build's generator, compiler and
# flags, toolchain file and a runtime chosen other than the default.
set(from_scratch_options --source=${PROJECT_SOURCE_DIR} "--generator=${CMAKE_GENERATOR}" --config=$<CONFIG>
  --cmake=${CMAKE_COMMAND} --cpack=${CMAKE_CPACK_COMMAND}
  --host-option=-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} "--host-option=-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}")
foreach(setting IN ITEMS CMAKE_MAKE_PROGRAM CMAKE_TOOLCHAIN_FILE)
  if(${setting})
    list(APPEND from_scratch_options --host-option=-D${setting}=${${setting}})
  endif()
endforeach()
if(NOT PARNOST_STATIC_RUNTIME STREQUAL "AUTO")
  list(APPEND from_scratch_options --host-option=-DPARNOST_STATIC_RUNTIME=${PARNOST_STATIC_RUNTIME})
endif()
set(elf_tools "")
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND GNU_READELF AND GNU_OBJDUMP)
  set(elf_tools --readelf=${GNU_READELF} --objdump=${GNU_OBJDUMP})
endif()
# How the configure chooses the runtime, and that a plain one has no tests, is the same
# for every target.
if(NOT CMAKE_CROSSCOMPILING)
  add_pytest(static_fallback MODULE test_static_fallback.py TIMEOUT 300
    ARGS ${from_scratch_options} ${elf_tools})
  add_pytest(first_command MODULE test_first_command.py ARGS ${from_scratch_options})
endif()

include(windows_beside.cmake)

# The Debian package, from a build with the shared runtime; the sanitizer suite's would be
# an ordinary build like the others'. A cross build's dependencies are found in the
# target's own libc6 and libstdc++6, installed beside this machine's (multiarch).
find_program(LINTIAN lintian)
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
set(reproducible_deb "")
set(target_libraries_missing OFF)
if(CMAKE_CROSSCOMPILING)
  set(target_libraries libc6:${deb_architecture} libstdc++6:${deb_architecture})
  execute_process(COMMAND dpkg-query --show ${target_libraries} RESULT_VARIABLE target_libraries_missing
    OUTPUT_QUIET ERROR_QUIET)
endif()
if(PARNOST_SANITIZE OR emulator_missing)
elseif(target_libraries_missing)
  add_skipped_test(package.deb "The Debian package's test and its reproducibility"
    "the target's libraries are not installed; dpkg --add-architecture ${deb_architecture} && apt-get update && apt-get install ${target_libraries}")
elseif(LINTIAN AND DPKG_DEB AND DPKG_SHLIBDEPS)
  add_pytest(package.deb MODULE test_packages.py::TestDeb TIMEOUT 300
    ARGS ${from_scratch_options} --lintian=${LINTIAN} --dpkg-deb=${DPKG_DEB} --objdump=${GNU_OBJDUMP}
      --project-version=${PROJECT_VERSION} --machine=${machine} --architecture=${deb_architecture} ${emulator_options})
  set(reproducible_deb --with-deb)
else()
  add_skipped_test(package.deb "The Debian package's test and its reproducibility"
    "lintian, dpkg-deb or dpkg-shlibdeps not found; apt-get install lintian dpkg-dev")
endif()

# The second of its builds runs at another time, by faketime, inside a git repository
# that git on PATH makes.
find_program(FAKETIME faketime)
find_program(GIT git NO_CMAKE_SYSTEM_PATH)
if(PARNOST_SANITIZE)
elseif(FAKETIME AND GIT)
  set(reproducible_tarball "")
  if(parnost_static_runtime)
    set(reproducible_tarball --with-tarball)
  endif()
  add_pytest(reproducible MODULE test_reproducible.py TIMEOUT 300
    ARGS ${from_scratch_options} --faketime=${FAKETIME} --project-version=${PROJECT_VERSION} --machine=${machine}
      --architecture=${deb_architecture} ${reproducible_windows} ${reproducible_deb} ${reproducible_tarball})
else()
  add_skipped_test(reproducible "The reproducibility test" "faketime or git not found; apt-get install faketime git")
endif()
# The whole release by tools/release, twice from two clones and once unsigned: it is the
# same on every host, so only the host's own suite with GCC's library runs it.
if(NOT CMAKE_CROSSCOMPILING AND NOT PARNOST_SANITIZE AND NOT PARNOST_WITH_LIBCXX)
  find_program(MINISIGN minisign)
  set(release_tools_missing "")
  foreach(tool_and_package IN ITEMS git:git minisign:minisign dpkg-shlibdeps:dpkg-dev i686-w64-mingw32-g++:g++-mingw-w64-i686
      aarch64-linux-gnu-g++:g++-aarch64-linux-gnu arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf)
    string(REPLACE ":" ";" tool_and_package ${tool_and_package})
    list(GET tool_and_package 0 tool)
    # tools/release runs them from PATH.
    find_program(PARNOST_RELEASE_TOOL_${tool} ${tool} NO_CMAKE_SYSTEM_PATH)
    if(NOT PARNOST_RELEASE_TOOL_${tool})
      list(GET tool_and_package 1 package)
      list(APPEND release_tools_missing ${package})
    endif()
  endforeach()
  set(arm_libraries libc6:arm64 libstdc++6:arm64 libc6-dev:arm64 libc6:armhf libstdc++6:armhf libc6-dev:armhf)
  execute_process(COMMAND dpkg-query --show ${arm_libraries} RESULT_VARIABLE arm_libraries_missing OUTPUT_QUIET ERROR_QUIET)
  if(arm_libraries_missing)
    list(APPEND release_tools_missing ${arm_libraries})
  endif()
  # Its bills of materials are validated against their schema.
  execute_process(COMMAND ${PARNOST_PYTHON} -c "import jsonschema" RESULT_VARIABLE jsonschema_missing
    OUTPUT_QUIET ERROR_QUIET)
  if(jsonschema_missing)
    list(APPEND release_tools_missing python3-jsonschema)
  endif()
  # It carries the source package of the glibc it links, which apt fetches from deb-src.
  execute_process(COMMAND apt-get source --print-uris --only-source glibc RESULT_VARIABLE no_source_packages
    OUTPUT_VARIABLE uris ERROR_QUIET)
  if(release_tools_missing)
    list(JOIN release_tools_missing " " listed)
    add_skipped_test(release "The release's test" "its tools are not all installed; apt-get install ${listed}")
  elseif(no_source_packages OR NOT uris MATCHES "\\.dsc ")
    add_skipped_test(release "The release's test" "apt has no source packages: add a deb-src line for \
Debian's archive to apt's sources (sources.list(5)), as .ci/run does, then apt-get update")
  else()
    add_pytest(release MODULE test_release.py TIMEOUT 300
      ARGS --source=${PROJECT_SOURCE_DIR} --minisign=${MINISIGN} --project-version=${PROJECT_VERSION}
        --dpkg-deb=${DPKG_DEB} --build=${PROJECT_BINARY_DIR})
    # Its builds with this build's generator, and so its build tool alone.
    set_tests_properties(release PROPERTIES ENVIRONMENT "CMAKE_GENERATOR=${CMAKE_GENERATOR}")
  endif()
endif()

foreach(test IN LISTS from_scratch_tests)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES LABELS slow)
  endif()
endforeach()
