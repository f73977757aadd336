# Every setting of this project, each checked: a value outside its choices stops the
# configure instead of being read as something else. Values are taken in any case.

function(parnost_setting name type default doc)
  set(choices ${ARGN})
  if(type STREQUAL "BOOL")
    option(${name} "${doc}" ${default})
    set(choices ON OFF)
    set(aliases TRUE:ON YES:ON Y:ON 1:ON FALSE:OFF NO:OFF N:OFF 0:OFF)
  else()
    set(${name} ${default} CACHE STRING "${doc}: ${choices}")
    set_property(CACHE ${name} PROPERTY STRINGS ${choices})
  endif()
  string(TOUPPER "${${name}}" value)
  foreach(alias IN LISTS aliases)
    string(REPLACE ":" ";" alias ${alias})
    list(GET alias 0 spelling)
    if(value STREQUAL spelling)
      list(GET alias 1 value)
    endif()
  endforeach()
  if(NOT value IN_LIST choices)
    list(JOIN choices ", " listed)
    message(FATAL_ERROR "${name} is \"${${name}}\"; it takes one of ${listed}")
  endif()
  set_property(CACHE ${name} PROPERTY VALUE ${value})
  set(${name} ${value} PARENT_SCOPE)
endfunction()

parnost_setting(PARNOST_STATIC_RUNTIME STRING AUTO
  "Link the C and C++ runtime into the program (AUTO: where it links position independent)"
  AUTO ON OFF)
parnost_setting(PARNOST_SANITIZE BOOL OFF "Build with AddressSanitizer and UndefinedBehaviorSanitizer")
parnost_setting(PARNOST_WERROR BOOL OFF "Treat compiler warnings as errors")
parnost_setting(PARNOST_TESTS BOOL OFF "Build the tests and register them with ctest (the presets turn it on)")
parnost_setting(PARNOST_REQUIRE_TEST_TOOLS BOOL OFF
  "Stop at configure time when a tool that a test needs is missing, instead of skipping the test")
parnost_setting(PARNOST_WINDOWS_TESTS STRING AUTO
  "Cross-build the Windows program beside this one and test it under Wine (AUTO: where the tools are installed)"
  AUTO ON OFF)

if(PARNOST_SANITIZE AND PARNOST_STATIC_RUNTIME STREQUAL "ON")
  message(FATAL_ERROR "The sanitizers need the shared runtime: set PARNOST_STATIC_RUNTIME to AUTO or OFF")
endif()
