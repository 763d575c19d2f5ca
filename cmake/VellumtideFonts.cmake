# The module's bundled fonts, which scripts/setup fetches into a cache folder. A build meant to ship or to be
# tested (VELLUMTIDE_REQUIRE_FONTS, on in the ci and release presets) refuses to go on without them: the
# interface would otherwise fall back to whatever the system has, and look and measure differently.
#
# Also runs as a script, so the check itself can be tested:
#   cmake -DVELLUMTIDE_FONT_DIR=<folder> -DVELLUMTIDE_REQUIRE_FONTS=ON -P VellumtideFonts.cmake
set(VELLUMTIDE_FONT_FILES Figtree.woff2 InstrumentSerif-Regular.woff2 SpaceMono-Bold.woff2 SpaceMono-Regular.woff2)

function(vellumtide_find_fonts out_var font_dir required)
  set(found "")
  foreach(font IN LISTS VELLUMTIDE_FONT_FILES)
    if(EXISTS "${font_dir}/${font}")
      list(APPEND found "${font_dir}/${font}")
    elseif(required)
      message(FATAL_ERROR "font ${font} is missing from ${font_dir}: run scripts/setup")
    else()
      message(WARNING "font ${font} is missing from ${font_dir}: run scripts/setup")
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vellumtide_find_fonts(fonts "${VELLUMTIDE_FONT_DIR}" "${VELLUMTIDE_REQUIRE_FONTS}")
  message(STATUS "fonts found: ${fonts}")
endif()
