# The settings of this project. The switches are CMake's own options, read as if()
# reads a boolean; a setting of three choices is checked, so that a value outside them
# stops the configure instead of being read as something else, and is taken in any case.

function(parnost_setting name default doc)
  set(choices AUTO ON OFF)
  set(${name} ${default} CACHE STRING "${doc}: AUTO, ON, OFF")
  set_property(CACHE ${name} PROPERTY STRINGS ${choices})
  string(TOUPPER "${${name}}" value)
  if(NOT value IN_LIST choices)
    message(FATAL_ERROR "${name} is \"${${name}}\"; it takes one of AUTO, ON, OFF")
  endif()
  set_property(CACHE ${name} PROPERTY VALUE ${value})
  set(${name} ${value} PARENT_SCOPE)
endfunction()

parnost_setting(PARNOST_STATIC_RUNTIME AUTO
  "Link the C and C++ runtime into the program (AUTO: where it links position independent)")
option(PARNOST_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PARNOST_WERROR "Treat compiler warnings as errors" OFF)
option(PARNOST_TESTS "Build the tests and register them with ctest (the presets turn it on)" OFF)
option(PARNOST_REQUIRE_TEST_TOOLS
  "Stop at configure time when a tool that a test needs is missing, instead of skipping the test" OFF)
parnost_setting(PARNOST_WINDOWS_TESTS AUTO
  "Cross-build the Windows program beside this one and test it under Wine (AUTO: where the tools are installed)")

if(PARNOST_SANITIZE AND PARNOST_STATIC_RUNTIME STREQUAL "ON")
  message(FATAL_ERROR "The sanitizers need the shared runtime: set PARNOST_STATIC_RUNTIME to AUTO or OFF")
endif()
