# The Windows build, made and tested beside this one whenever its tools are here, with
# this build's generator and configuration; ctest takes in its tests.
set(reproducible_windows "")
if(PARNOST_WINDOWS_TESTS)
  find_program(MINGW_CXX i686-w64-mingw32-g++)
  find_program(WINE_PROGRAM wine)
endif()
set(install_line "apt-get install g++-mingw-w64-i686 wine wine32 (after dpkg --add-architecture i386)")
if(NOT PARNOST_WINDOWS_TESTS)
elseif(MINGW_CXX AND WINE_PROGRAM)
  include(ExternalProject)
  set(windows_build ${PROJECT_BINARY_DIR}/windows)
  set(windows_toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchains/i686-w64-mingw32.cmake)
  set(reproducible_windows --with-windows)
  # A multi-config generator's configurations are this build's, whichever it lists.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(build_type "")
  if(multi_config)
    string(REPLACE ";" "|" configurations "${CMAKE_CONFIGURATION_TYPES}")
    set(build_type -DCMAKE_CONFIGURATION_TYPES=${configurations})
  elseif(CMAKE_BUILD_TYPE)
    set(build_type -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE})
  endif()
  ExternalProject_Add(windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_build}
    LIST_SEPARATOR |
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${windows_toolchain} ${build_type} -DPARNOST_TESTS=ON
               -DPARNOST_WERROR=${PARNOST_WERROR}
               -DPARNOST_REQUIRE_TEST_TOOLS=${PARNOST_REQUIRE_TEST_TOOLS}
    INSTALL_COMMAND "")
  # The Windows tree is built again when a file it is made from changes, and only then.
  file(GLOB_RECURSE windows_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/* ${PROJECT_SOURCE_DIR}/cmake/*
    ${PROJECT_SOURCE_DIR}/doc/* ${PROJECT_SOURCE_DIR}/tests/doubles/* ${PROJECT_SOURCE_DIR}/tests/*.cmake)
  ExternalProject_Add_StepDependencies(windows build ${PROJECT_SOURCE_DIR}/CMakeLists.txt
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/tests/CMakeLists.txt ${windows_inputs})
  # Its tests are known only once it is configured, as the build test does first: until
  # then a test stands in for them and fails, so that no run passes without them.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_unbuilt.cmake "message(FATAL_ERROR \"The Windows tests are \
registered once ${windows_build} is built, as the build test has now done: run ctest again\")\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_tests.cmake "if(EXISTS \"${windows_build}/CTestTestfile.cmake\")
  subdirs(\"${windows_build}\")
else()
  add_test(win.tests \"${CMAKE_COMMAND}\" -P \"${CMAKE_CURRENT_BINARY_DIR}/windows_unbuilt.cmake\")
  set_tests_properties(win.tests PROPERTIES FIXTURES_REQUIRED build)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/windows_tests.cmake)
elseif(PARNOST_WINDOWS_TESTS STREQUAL "AUTO" AND NOT PARNOST_REQUIRE_TEST_TOOLS)
  add_skipped_test(windows "Windows tests" "the cross compiler or Wine is missing; ${install_line}")
else()
  message(FATAL_ERROR "The Windows tests are required, but i686-w64-mingw32-g++ or wine is missing; ${install_line}")
endif()
