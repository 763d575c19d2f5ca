# Script mode, run after a test executable links: lists its GoogleTest cases and writes a CTest file
# with one test per suite (`--gtest_filter=Suite.*`). One process per suite instead of one per case
# keeps sanitizer start-up from dominating the run; GoogleTest still names every failing case.
# With `suites_per_process` above 1, consecutive suites share a test and a process, named after all of
# them (`prefix:A+B+C`), so `-R` by a suite's name still finds it; `own_process_suites` keep one each.
#
# Inputs: TEST_EXECUTABLE, CTEST_FILE, TEST_PREFIX, PROPERTIES_FILE (sets `suite_properties`,
# `suites_per_process`, `own_process_suites`, `start_first_suites`). A test holding one of `start_first_suites`
# gets a CTest cost above every other's, so it starts first when CTest has no timings of its own.

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

include("${PROPERTIES_FILE}")

# Suite lines start in column 0 and end with '.', optionally followed by "  # TypeParam = ...".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

if(NOT suites_per_process)
  set(suites_per_process 1)
endif()

set(script "")
set(group "")
macro(add_group)
  if(NOT group STREQUAL "")
    string(JOIN "+" name ${group})
    set(name "${TEST_PREFIX}${name}")
    list(TRANSFORM group APPEND ".*" OUTPUT_VARIABLE patterns)
    string(JOIN ":" filter ${patterns})
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ${suite_properties})\n")
    foreach(suite IN LISTS group)
      if(suite IN_LIST start_first_suites)
        string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES COST 1000)\n")
        break()
      endif()
    endforeach()
    set(group "")
  endif()
endmacro()
foreach(suite IN LISTS suites)
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  if(suite IN_LIST own_process_suites)
    set(kept "${group}")
    set(group "${suite}")
    add_group()
    set(group "${kept}")
    continue()
  endif()
  list(APPEND group "${suite}")
  list(LENGTH group size)
  if(size GREATER_EQUAL suites_per_process)
    add_group()
  endif()
endforeach()
add_group()
foreach(suite IN LISTS own_process_suites)
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no suite ${suite} to run in a process of its own")
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suites")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
