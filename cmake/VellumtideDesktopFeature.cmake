# A desktop feature folder's library and its tests, each made the one way.

# vellumtide_desktop_library(<target> [QT] [AUTOMOC] [COROUTINES] [ALIAS <name>] [QML <name>] [INCLUDE dir...]
#                            SOURCES ... [PUBLIC lib...] [PRIVATE lib...])
# A static library in C++23 that links vellumtide_warnings privately beside PUBLIC and PRIVATE. QT makes it with
# qt_add_library, AUTOMOC runs moc on it, ALIAS names it a second time, QML gives it its QML module
# app.vellumtide.<name> (vellumtide_desktop_qml_module), INCLUDE adds folders its own sources include from
# privately: the QML module's generated type registrations name the class headers by their file names alone.
# COROUTINES is for sources that see Asio's coroutine frames, whose allocator (its own operator new/delete pair)
# g++ 12 misreports as mismatched once inlined.
function(vellumtide_desktop_library target)
  cmake_parse_arguments(ARG "QT;AUTOMOC;COROUTINES" "ALIAS;QML" "INCLUDE;SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vellumtide_desktop_library(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_QT)
    qt_add_library(${target} STATIC ${ARG_SOURCES})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
  if(ARG_AUTOMOC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  if(ARG_QML)
    vellumtide_desktop_qml_module(${target} ${ARG_QML})
  endif()
  if(ARG_INCLUDE)
    target_include_directories(${target} PRIVATE ${ARG_INCLUDE})
  endif()
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} vellumtide_warnings)
  if(ARG_COROUTINES)
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()

# vellumtide_desktop_tests(NAME <target> SOURCES ... LIBRARIES ... [COROUTINES] [INCLUDE dir...]
#                          [ENVIRONMENT ...] [TIMEOUT s] [SUITES_PER_PROCESS n [OWN_PROCESS suite...]])
# vellumtide_add_tests with what a library's COROUTINES and INCLUDE say, when the tests are built at all.
function(vellumtide_desktop_tests)
  cmake_parse_arguments(ARG "COROUTINES" "NAME" "INCLUDE;SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  # The rest (TIMEOUT, SUITES_PER_PROCESS, OWN_PROCESS) passes on as it came.
  vellumtide_add_tests(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES}
    ENVIRONMENT ${ARG_ENVIRONMENT} ${ARG_UNPARSED_ARGUMENTS})
  if(NOT TARGET ${ARG_NAME})
    return()
  endif()
  if(ARG_COROUTINES)
    target_compile_options(${ARG_NAME} PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(ARG_INCLUDE)
    target_include_directories(${ARG_NAME} PRIVATE ${ARG_INCLUDE})
  endif()
endfunction()
