# Shared compile settings and helpers for every Vellumtide target.

add_library(vellumtide_warnings INTERFACE)
target_compile_options(vellumtide_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VELLUMTIDE_WERROR)
  target_compile_options(vellumtide_warnings INTERFACE -Werror)
endif()
if(VELLUMTIDE_SANITIZE)
  target_compile_options(vellumtide_warnings INTERFACE
    -fsanitize=${VELLUMTIDE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vellumtide_warnings INTERFACE -fsanitize=${VELLUMTIDE_SANITIZE})
endif()
# libstdc++ 12 offers <expected> only when __cpp_concepts is 202002L. Clang 16 to 18 implement what it
# needs (conditionally trivial special members) but still announce 201907L.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(vellumtide_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
if(VELLUMTIDE_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELLUMTIDE_BUILD_FUZZERS needs clang (libFuzzer); use the fuzz preset")
  endif()
  # Coverage feedback for every library; only the fuzz targets link the fuzzer's own main.
  target_compile_options(vellumtide_warnings INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vellumtide_add_tests(NAME <target> SOURCES ... LIBRARIES ... [ENVIRONMENT ...] [TIMEOUT s])
# One GoogleTest executable, discovered into CTest test by test.
function(vellumtide_add_tests)
  if(NOT VELLUMTIDE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main vellumtide_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_NAME} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# vellumtide_add_bench(NAME <target> SOURCES ... LIBRARIES ...)
# A Google Benchmark executable; never registered with CTest.
function(vellumtide_add_bench)
  if(NOT VELLUMTIDE_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark vellumtide_warnings)
endfunction()
