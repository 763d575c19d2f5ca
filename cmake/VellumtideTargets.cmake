# Shared compile settings and helpers for every Vellumtide target.

set(VELLUMTIDE_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

add_library(vellumtide_warnings INTERFACE)
target_compile_options(vellumtide_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VELLUMTIDE_WERROR)
  target_compile_options(vellumtide_warnings INTERFACE -Werror)
endif()
if(VELLUMTIDE_SANITIZE)
  target_compile_options(vellumtide_warnings INTERFACE
    -fsanitize=${VELLUMTIDE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vellumtide_warnings INTERFACE -fsanitize=${VELLUMTIDE_SANITIZE})
  # Under AddressSanitizer a position-independent executable carries millions of relative relocations (the
  # sanitizer's record of every global), and every start of a test binary or of the program applies them all,
  # dirtying tens of megabytes: a fixed-address executable starts in well under half the time. Sanitizer
  # builds are test builds, so their executables give up address randomisation; libraries stay as they are.
  if(VELLUMTIDE_SANITIZE MATCHES "address")
    target_link_options(vellumtide_warnings INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
  # GCC's AddressSanitizer also guards UndefinedBehaviorSanitizer's own records (a source location and type
  # for every check), each with a redzone and a descriptor: three quarters of every object's data, 230 MB of
  # a 530 MB test binary, two fifths of the build on disk, all read and poisoned at every start. So these
  # builds guard the heap and the stack only; the fuzz build (clang) still guards globals, for the decoders
  # that index tables by peer input.
  if(VELLUMTIDE_SANITIZE MATCHES "address" AND VELLUMTIDE_SANITIZE MATCHES "undefined"
     AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(vellumtide_warnings INTERFACE --param=asan-globals=0)
  endif()
  # Asio's reference counts on std::atomic take their acquire from a standalone fence, which
  # ThreadSanitizer does not model: the last owner of a shared executor (a strand) freeing it is then
  # reported as racing with another thread's release. Asio's other counter uses acquire-release
  # operations the sanitizer sees.
  if(VELLUMTIDE_SANITIZE MATCHES "thread")
    target_compile_definitions(vellumtide_warnings INTERFACE BOOST_ASIO_DISABLE_STD_ATOMIC)
  endif()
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

# vellumtide_quick_to_compile(<target>)
# Test code is mostly coroutine and template instantiation, where the optimiser costs about half of
# the compile time in debug builds; the libraries under test keep their optimisation.
function(vellumtide_quick_to_compile target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# vellumtide_add_tests(NAME <target> SOURCES ... LIBRARIES ... [ENVIRONMENT ...] [TIMEOUT s]
#                      [SUITES_PER_PROCESS n [OWN_PROCESS suite...]] [START_FIRST suite...])
# One GoogleTest executable, registered with CTest suite by suite (see VellumtideSuiteTests.cmake);
# TIMEOUT applies to each CTest test. SUITES_PER_PROCESS runs a binary of quick unit suites n suites to a
# process, as its start-up would otherwise outweigh their work; OWN_PROCESS names the suites that still get
# one each (long ones, so a group does not wait behind them). START_FIRST names long suites that mostly wait on
# real time (a peer's request limit, sound played for its length): CTest starts them before the rest, so their
# waits pass beside the other tests' work rather than after it, at the end of a run on few cores.
function(vellumtide_add_tests)
  if(NOT VELLUMTIDE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;SUITES_PER_PROCESS"
    "SOURCES;LIBRARIES;ENVIRONMENT;OWN_PROCESS;START_FIRST" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main vellumtide_warnings)
  # The tests' folders detach what a killed program left mounted in them (the desktop's temp_dir.hpp).
  if(TARGET vellumtide_mount_table)
    target_link_libraries(${ARG_NAME} PRIVATE vellumtide_mount_table)
  endif()
  # The shared harness of the folder the tests are in, when it has one.
  if(VELLUMTIDE_TEST_HARNESS)
    target_link_libraries(${ARG_NAME} PRIVATE ${VELLUMTIDE_TEST_HARNESS})
  endif()
  vellumtide_quick_to_compile(${ARG_NAME})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_SUITES_PER_PROCESS)
    set(ARG_SUITES_PER_PROCESS 1)
  endif()

  string(REGEX REPLACE "^vellumtide_(.*)_tests$" "\\1" short "${ARG_NAME}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(properties_file "${dir}/${ARG_NAME}_suite_properties.cmake")
  set(ctest_file "${dir}/${ARG_NAME}_suites.cmake")
  set(include_file "${dir}/${ARG_NAME}_include.cmake")
  # The list of CTest tests is made after each link of the binary: a change of these properties relinks it, and
  # the file is rewritten only when they change, so a configure that changes nothing relinks nothing.
  file(WRITE "${properties_file}.new"
    "set(suite_properties [=[TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_NAME} "
    "WORKING_DIRECTORY [==[${dir}]==] ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]]=])\n"
    "set(suites_per_process ${ARG_SUITES_PER_PROCESS})\n"
    "set(own_process_suites [=[${ARG_OWN_PROCESS}]=])\n"
    "set(start_first_suites [=[${ARG_START_FIRST}]=])\n")
  configure_file("${properties_file}.new" "${properties_file}" COPYONLY)
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS "${properties_file}")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${ARG_NAME}_NOT_BUILT ${ARG_NAME}_NOT_BUILT)\n"
    "endif()\n")
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${ARG_NAME}>"
      -D "CTEST_FILE=${ctest_file}"
      -D "TEST_PREFIX=${short}:"
      -D "PROPERTIES_FILE=${properties_file}"
      -P "${VELLUMTIDE_CMAKE_DIR}/VellumtideSuiteTests.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# vellumtide_program_suite(NAME <target> SOURCES ... [LIBRARIES ...] [ENVIRONMENT ...] [TIMEOUT s]
#                          [SCRIPTED_PHONE] [SCREENSHOTS] [AUTOMOC] [DEPENDS target...] [INCLUDES dir...]
#                          [DEFINES ...] [START_FIRST suite...])
# A suite that starts the built program (vellumtide_add_tests, whose TIMEOUT, ENVIRONMENT and START_FIRST it passes
# on): it is built after the program and told where it is, where the accessibility probe is, and the desktop's
# tests folder for the shared rigs. SCRIPTED_PHONE links the scripted phone's driver (which brings the phone program);
# SCREENSHOTS puts the pictures in the desktop's build folder; DEPENDS names the other programs it starts.
function(vellumtide_program_suite)
  cmake_parse_arguments(ARG "SCRIPTED_PHONE;SCREENSHOTS;AUTOMOC" "NAME;TIMEOUT"
    "SOURCES;LIBRARIES;ENVIRONMENT;DEPENDS;INCLUDES;DEFINES;START_FIRST" ${ARGN})
  if(ARG_SCRIPTED_PHONE)
    list(APPEND ARG_LIBRARIES vellumtide_scripted_phone_driver)
  endif()
  if(ARG_SCREENSHOTS)
    list(PREPEND ARG_ENVIRONMENT "VELLUMTIDE_SCREENSHOT_DIR=${VELLUMTIDE_DESKTOP_BINARY_DIR}/screenshots")
  endif()
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  vellumtide_add_tests(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES}
    ENVIRONMENT ${ARG_ENVIRONMENT} ${timeout} START_FIRST ${ARG_START_FIRST})
  if(NOT TARGET ${ARG_NAME})
    return()
  endif()
  add_dependencies(${ARG_NAME} vellumtide-desktop ${ARG_DEPENDS})
  if(ARG_AUTOMOC)
    set_target_properties(${ARG_NAME} PROPERTIES AUTOMOC ON)
  endif()
  # g++ 12 misreports Asio's coroutine frame allocator (its own operator new/delete pair) once inlined.
  target_compile_options(${ARG_NAME} PRIVATE -Wno-mismatched-new-delete)
  target_include_directories(${ARG_NAME} PRIVATE ${VELLUMTIDE_DESKTOP_SOURCE_DIR}/tests ${ARG_INCLUDES})
  target_compile_definitions(${ARG_NAME} PRIVATE
    VELLUMTIDE_DESKTOP_EXE="$<TARGET_FILE:vellumtide-desktop>"
    VELLUMTIDE_A11Y_PROBE="${VELLUMTIDE_DESKTOP_SOURCE_DIR}/tests/a11y_probe.py"
    ${ARG_DEFINES})
endfunction()

# vellumtide_add_bench(NAME <target> SOURCES ... LIBRARIES ...)
# A Google Benchmark executable; never registered with CTest.
function(vellumtide_add_bench)
  if(NOT VELLUMTIDE_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  # Every benchmark prints the figure lines after its table and runs with the heap settings the program starts
  # with (run_with_figures, in vellumtide::bench).
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} vellumtide::bench vellumtide_warnings)
  if(VELLUMTIDE_TEST_HARNESS)
    target_link_libraries(${ARG_NAME} PRIVATE ${VELLUMTIDE_TEST_HARNESS})
  endif()
  if(TARGET vellumtide_mount_table)
    target_link_libraries(${ARG_NAME} PRIVATE vellumtide_mount_table)
  endif()
endfunction()

# vellumtide_program_bench(NAME <target> SOURCES ... LIBRARIES ... [DEPENDS target...] [DEFINES ...])
# A benchmark that starts the built program (vellumtide_add_bench): built after the program and told where it is;
# DEPENDS names the other programs it starts.
function(vellumtide_program_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES;DEPENDS;DEFINES" ${ARGN})
  vellumtide_add_bench(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
  if(NOT TARGET ${ARG_NAME})
    return()
  endif()
  # g++ 12 misreports Asio's coroutine frame allocator (its own operator new/delete pair) once inlined.
  target_compile_options(${ARG_NAME} PRIVATE -Wno-mismatched-new-delete)
  add_dependencies(${ARG_NAME} vellumtide-desktop ${ARG_DEPENDS})
  target_compile_definitions(${ARG_NAME} PRIVATE VELLUMTIDE_DESKTOP_EXE="$<TARGET_FILE:vellumtide-desktop>" ${ARG_DEFINES})
endfunction()

# vellumtide_collect_program_suites(<dir>...)
# The suites that drive the real program (they depend on the vellumtide-desktop target) also run against
# the release build, which is the program a person starts: one target builds them all, and
# program-suites.txt in the build folder holds the CTest label pattern that selects them. The folders below each
# <dir> are searched too: a feature folder keeps its own suites.
function(vellumtide_collect_program_suites)
  set(suites)
  set(dirs)
  foreach(dir IN LISTS ARGN)
    list(APPEND dirs "${CMAKE_SOURCE_DIR}/${dir}")
  endforeach()
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(below DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${below})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(deps ${target} MANUALLY_ADDED_DEPENDENCIES)
      if(target MATCHES "_tests$" AND deps AND "vellumtide-desktop" IN_LIST deps)
        list(APPEND suites ${target})
      endif()
    endforeach()
  endwhile()
  list(SORT suites)
  add_custom_target(vellumtide_program_suites DEPENDS ${suites})
  list(JOIN suites "|" pattern)
  file(WRITE "${CMAKE_BINARY_DIR}/program-suites.txt" "^(${pattern})$\n")
endfunction()
