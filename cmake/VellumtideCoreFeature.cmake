# vellumtide_core_feature_library(NAME <name> SOURCES ... LINKS ... [PRIVATE_LINKS ...])
# A feature of the core above the node: the static library vellumtide_core_<name> (alias vellumtide::core_<name>)
# of SOURCES, with the core's public headers for its users and its private ones for itself. LINKS are the
# libraries below it that its headers name; PRIVATE_LINKS what its sources alone use. scripts/walls/core.py reads
# these calls to learn which folder links which.
function(vellumtide_core_feature_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  set(target vellumtide_core_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(vellumtide::core_${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC include PRIVATE src)
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS} vellumtide_warnings)
  # g++ 12 misreports Asio's coroutine frame allocator (its own operator new/delete pair) once inlined.
  target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
endfunction()
