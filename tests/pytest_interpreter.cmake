# The tests are pytest modules, run side by side (xdist) and failed when they hang
# (pytest-timeout). The first python3 on PATH may lack those, so every python3 on PATH
# is asked, then the system's.
set(pytest_check "import sys, pytest, xdist, pytest_timeout; sys.exit(sys.version_info < (3, 9))")
set(pytest_needed "Python 3.9 or later with pytest, pytest-xdist and pytest-timeout")
set(pytest_install "apt-get install python3 python3-pytest python3-pytest-xdist python3-pytest-timeout")
if(NOT PARNOST_PYTHON)
  cmake_path(CONVERT "$ENV{PATH}" TO_CMAKE_PATH_LIST search_path)
  foreach(directory IN LISTS search_path ITEMS /usr/bin)
    if(EXISTS ${directory}/python3)
      execute_process(COMMAND ${directory}/python3 -c "${pytest_check}" RESULT_VARIABLE lacks
        OUTPUT_QUIET ERROR_QUIET)
      if(lacks EQUAL 0)
        set(PARNOST_PYTHON ${directory}/python3 CACHE FILEPATH
          "The Python that runs the tests: ${pytest_needed}")
        break()
      endif()
    endif()
  endforeach()
endif()
if(PARNOST_PYTHON)
  message(STATUS "parnost: the tests run on ${PARNOST_PYTHON}")
elseif(PARNOST_REQUIRE_TEST_TOOLS)
  message(FATAL_ERROR "The tests need ${pytest_needed}; ${pytest_install}")
else()
  message(WARNING "No tests: they need ${pytest_needed}; ${pytest_install}")
endif()
