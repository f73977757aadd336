# The Windows program: the same cases, with the platform's line end and the command
# interpreter's PAUSE after the credit line; under Wine where it is cross-built.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(wine_server ${CMAKE_CURRENT_SOURCE_DIR}/wine_server.sh)
  add_test(NAME win.wine.start COMMAND ${wine_server} start)
  add_test(NAME win.wine.stop COMMAND ${wine_server} stop)
  set_tests_properties(win.wine.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(win.wine.stop PROPERTIES FIXTURES_CLEANUP wine)
  # A console on a pseudo-terminal of the host, as a person at the keyboard uses it; each
  # row in a console of its own, side by side. Some rows have the program's PAUSE run by
  # a stand-in interpreter, which shows its text when the row says; some have their keys
  # typed by a stand-in keyboard, which tells of a key's release only when it says.
  add_parnost_executable(pause_stand_in doubles/pause_stand_in.cpp)
  add_parnost_executable(keyboard doubles/keyboard.cpp)
  add_pytest(win.console MODULE test_windows_console.py WORKERS 13
    ARGS --program=$<TARGET_FILE:parnost> --pause-stand-in=$<TARGET_FILE:pause_stand_in>
    --keyboard=$<TARGET_FILE:keyboard> ${emulator_options})
  set_tests_properties(win.console PROPERTIES LABELS timing)
endif()

if(emulator_missing)
  add_skipped_test(win.cases "The Windows cases" "wine not found; apt-get install wine wine32 (after dpkg --add-architecture i386)")
else()
  # Each case starts a Windows process, which takes a while: a few run side by side.
  add_pytest(win.cases MODULE test_cases.py WORKERS 8 TIMEOUT 60
    ARGS --program=$<TARGET_FILE:parnost> ${emulator_options} --windows)
  add_pytest(win.runner MODULE test_runner.py TIMEOUT 300
    ARGS --fixture=$<TARGET_FILE:fixture> ${emulator_options} --windows)
endif()

if(CMAKE_OBJDUMP AND CMAKE_RC_COMPILER MATCHES "windres")
  add_pytest(win.artifacts MODULE test_windows_artifacts.py
    ARGS --objdump=${CMAKE_OBJDUMP} --windres=${CMAKE_RC_COMPILER} --program=$<TARGET_FILE:parnost>
    --project-version=${PROJECT_VERSION} --cmake=${CMAKE_COMMAND} --cpack=${CMAKE_CPACK_COMMAND} --config=$<CONFIG>
    --build=${PROJECT_BINARY_DIR} --zip=${PARNOST_WINDOWS_ZIP}.zip --licence=${PROJECT_SOURCE_DIR}/LICENSE
    --source=${PROJECT_SOURCE_DIR})
endif()

if(CMAKE_CROSSCOMPILING_EMULATOR)
  get_property(windows_tests DIRECTORY PROPERTY TESTS)
  set_tests_properties(${windows_tests} PROPERTIES ENVIRONMENT
    "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;LC_ALL=C")
  list(REMOVE_ITEM windows_tests win.wine.start win.wine.stop)
  set_tests_properties(${windows_tests} PROPERTIES FIXTURES_REQUIRED wine)
endif()
