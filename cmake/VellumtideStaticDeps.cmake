# The libraries outside Qt that only our own code calls (OpenSSL, GnuTLS with ngtcp2, SQLite, Boost.URL,
# qrcodegen, the X screen-saver client) are linked from their static archives where Debian ships them.
# Each shared one costs every start its own mapping and symbol binding before main() (Debian links them to
# bind every symbol at load), and makes every library loaded later (Qt's plugins, the GL driver) search one
# more object for each of its symbols. Off: the shared libraries.
#
# Included before any find_package of these, so their find modules pick the archives.
option(VELLUMTIDE_STATIC_DEPS "Link OpenSSL, GnuTLS, ngtcp2, SQLite, Boost.URL, qrcodegen and Xss statically" ON)

# A build folder configured with the other setting keeps the libraries its find modules found then.
foreach(var IN ITEMS OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY SQLite3_LIBRARY X11_Xss_LIB)
  if((VELLUMTIDE_STATIC_DEPS AND NOT "${${var}}" MATCHES "\\.a$") OR
     (NOT VELLUMTIDE_STATIC_DEPS AND "${${var}}" MATCHES "\\.a$"))
    unset(${var} CACHE)
  endif()
endforeach()

if(VELLUMTIDE_STATIC_DEPS)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(Boost_USE_STATIC_LIBS ON)
  # The find modules take a library already in the cache.
  find_library(SQLite3_LIBRARY NAMES libsqlite3.a sqlite3)
  find_library(X11_Xss_LIB NAMES libXss.a Xss)
endif()

# pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET <modules>...), with PkgConfig::<prefix> then linking the
# modules' static archives and their private dependencies, in pkg-config's order, while VELLUMTIDE_STATIC_DEPS
# is on. A dependency the compiler carries (libatomic) comes from the compiler's archive; one without an archive
# stays shared: its development link, else its installed lib<name>.so.<n>.
function(vellumtide_pkg_modules prefix)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  if(NOT VELLUMTIDE_STATIC_DEPS)
    return()
  endif()
  set(dirs ${${prefix}_STATIC_LIBRARY_DIRS} ${CMAKE_SYSTEM_PREFIX_PATH})
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(PREPEND dirs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(libs "")
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    string(MAKE_C_IDENTIFIER "VELLUMTIDE_LIB_${name}" var)
    find_library(${var} NAMES lib${name}.a ${name} HINTS ${${prefix}_STATIC_LIBRARY_DIRS})
    if(NOT ${var})
      execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${name}.a
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
        set(${var} "${found}" CACHE FILEPATH "lib${name}, the compiler's own" FORCE)
      endif()
    endif()
    if(NOT ${var})
      set(found "")
      foreach(dir IN LISTS dirs)
        file(GLOB found "${dir}/lib${name}.so.[0-9]*")
        if(found)
          break()
        endif()
      endforeach()
      if(found)
        list(GET found 0 found)
        set(${var} "${found}" CACHE FILEPATH "lib${name}, installed without a development link" FORCE)
      endif()
    endif()
    if(${var})
      list(APPEND libs "${${var}}")
    else()
      list(APPEND libs "-l${name}")
    endif()
  endforeach()
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES "${libs}")
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_OPTIONS "")
endfunction()
