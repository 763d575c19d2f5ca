# The desktop's include roots: no target names desktop/app/ as an include folder, so the compiler itself refuses
# an include of a folder the including target does not link. Each desktop library hands on a folder of its own in
# the build tree, <desktop build folder>/include_roots/<target>/, holding links into desktop/app/, and names of
# headers keep their spelling ("deck/deck_store.hpp"). A target's root links:
# - the folder its CMakeLists.txt lies in, whole (deck/ for vellumtide_desktop_deck);
# - each folder without a library of its own that it compiles sources of, whole (the app module's folders, qt/
#   and bridge/ for vellumtide_desktop_qt): such a folder leaves these roots when it gets its library;
# - for a source in another library's folder, only the header beside it (vellumtide_desktop_base, in base/,
#   compiles win/single_instance.cpp and hands on win/single_instance.hpp alone); a program, which nothing links,
#   sees the whole of each folder it compiles from;
# - for the bottom library, vellumtide_desktop_base, also the folders that hold headers only (offers/).
# The links are symbolic links made at configure time, so an error, a warning or the debug information names a
# header by its path in the root, which opens the header itself. The roots are made anew at every configure: a
# folder no longer compiled leaves no link behind. Tests and benchmarks stand outside the walls: a target whose
# sources all lie in tests/, bench/ or harness/ names desktop/app/ itself. scripts/walls/desktop.py checks the same
# walls from the text at the grain of folders (it counts a library as reaching each folder it compiles from), and
# refuses what a link cannot stop: an include that climbs ("../"), and a source at the top of desktop/app/, which
# would find every folder beside it.

# The targets defined in <dir> and the folders below it.
function(vellumtide_desktop_targets_below dir out)
  set(found)
  set(dirs "${dir}")
  while(dirs)
    list(POP_FRONT dirs current)
    get_property(below DIRECTORY "${current}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${below})
    get_property(targets DIRECTORY "${current}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The sources of <target> under desktop/app/, as paths relative to it (generated files and other trees left out).
function(vellumtide_desktop_sources_of target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(found)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|hpp|h)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX VELLUMTIDE_DESKTOP_SOURCE_DIR "${path}" NORMALIZE under)
    if(under)
      file(RELATIVE_PATH relative "${VELLUMTIDE_DESKTOP_SOURCE_DIR}" "${path}")
      list(APPEND found "${relative}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The folder of a path relative to desktop/app/: its first component, or "" for a file at the top.
function(vellumtide_desktop_folder_of relative out)
  if(relative MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Gives every target made below desktop/app/ its include root, or, for a test or benchmark, desktop/app/ itself.
# Called once, at the end of desktop/app/CMakeLists.txt, when every target and its sources are known.
function(vellumtide_desktop_include_roots)
  set(not_product tests bench harness)
  set(top "${VELLUMTIDE_DESKTOP_SOURCE_DIR}")
  set(roots "${VELLUMTIDE_DESKTOP_BINARY_DIR}/include_roots")
  file(REMOVE_RECURSE "${roots}")
  vellumtide_desktop_targets_below("${top}" targets)

  # Which folders have a library of their own: those a library's CMakeLists.txt lies in, and the program root,
  # which the libraries compiled from it (the reaction stages, the offers) hand on a header at a time.
  set(owned program)
  set(products)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    vellumtide_desktop_sources_of(${target} sources)
    set(product OFF)
    foreach(source IN LISTS sources)
      vellumtide_desktop_folder_of("${source}" folder)
      if(NOT folder IN_LIST not_product)
        set(product ON)
      endif()
    endforeach()
    if(NOT product)
      if(sources)
        target_include_directories(${target} PRIVATE "${top}")
      endif()
      continue()
    endif()
    list(APPEND products ${target})
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH home "${top}" "${source_dir}")
    vellumtide_desktop_folder_of("${home}/" home)
    set(home_of_${target} "${home}")
    if(home AND type MATCHES "LIBRARY$")
      list(APPEND owned "${home}")
    endif()
  endforeach()

  foreach(target IN LISTS products)
    get_target_property(type ${target} TYPE)
    set(home "${home_of_${target}}")
    set(folders)
    set(headers)
    if(home)
      list(APPEND folders "${home}")
    endif()
    vellumtide_desktop_sources_of(${target} sources)
    foreach(source IN LISTS sources)
      vellumtide_desktop_folder_of("${source}" folder)
      if(folder STREQUAL home AND home)
        continue()
      endif()
      # A program sees the whole of each folder it compiles from: nothing links it.
      if(folder AND (type STREQUAL "EXECUTABLE" OR NOT folder IN_LIST owned) AND NOT folder IN_LIST not_product)
        list(APPEND folders "${folder}")
        continue()
      endif()
      string(REGEX REPLACE "\\.cpp$" ".hpp" header "${source}")
      if(EXISTS "${top}/${header}")
        list(APPEND headers "${header}")
      endif()
    endforeach()
    if(target STREQUAL "vellumtide_desktop_base")
      file(GLOB entries RELATIVE "${top}" "${top}/*")
      foreach(entry IN LISTS entries)
        if(IS_DIRECTORY "${top}/${entry}" AND NOT entry IN_LIST not_product)
          file(GLOB_RECURSE compiled "${top}/${entry}/*.cpp")
          if(NOT compiled AND NOT entry STREQUAL "qml")
            list(APPEND folders "${entry}")
          endif()
        endif()
      endforeach()
    endif()
    list(REMOVE_DUPLICATES folders)
    list(REMOVE_DUPLICATES headers)

    set(root "${roots}/${target}")
    file(MAKE_DIRECTORY "${root}")
    foreach(folder IN LISTS folders)
      file(CREATE_LINK "${top}/${folder}" "${root}/${folder}" SYMBOLIC)
    endforeach()
    foreach(header IN LISTS headers)
      vellumtide_desktop_folder_of("${header}" folder)
      if(folder IN_LIST folders)
        continue()
      endif()
      cmake_path(GET header PARENT_PATH parent)
      file(MAKE_DIRECTORY "${root}/${parent}")
      file(CREATE_LINK "${top}/${header}" "${root}/${header}" SYMBOLIC)
    endforeach()
    if(type STREQUAL "EXECUTABLE")
      target_include_directories(${target} PRIVATE "${root}")
    else()
      target_include_directories(${target} PUBLIC "${root}")
    endif()
  endforeach()
endfunction()
