# Every library comes from the Debian packages that scripts/setup installs.
#
# On Linux the libraries Debian also ships as static archives, and that no other library of the
# process loads in its shared form, are linked from their archives: a process maps the whole of
# each shared library it loads, relocations and symbol tables included, however little of it it
# calls, and an idle service calls little of OpenSSL, protobuf, Boost or the codecs. The
# WebRTC stack's libnice and fmt are built static (below), and the agent links the C++ runtime
# statically (agent/cmd/vls-agent/CMakeLists.txt). The X11 and text libraries stay shared:
# xkbcommon and HarfBuzz have no archive and would load a second, shared, copy of xcb and
# FreeType.
if(NOT WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(Protobuf_USE_STATIC_LIBS ON)
  set(Boost_USE_STATIC_LIBS ON)
  # Their find modules cache the paths they found: looked up again at every configure, so that
  # a build folder made when the shared libraries were linked does not keep them.
  foreach(_vls_var OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY Protobuf_LIBRARY_DEBUG
                   Protobuf_LIBRARY_RELEASE Protobuf_LITE_LIBRARY_DEBUG Protobuf_LITE_LIBRARY_RELEASE)
    unset(${_vls_var} CACHE)
  endforeach()
endif()
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# The native build's libnice is not Debian's libnice10 but the static one scripts/linux/setup
# builds from its source package into a prefix outside the clone (OpenSSL for its crypto, no
# UPnP): pkg-config looks there first. fmt is the static one of the same prefix, named as a
# plain variable so that a build folder configured before it keeps no other. The prefix is
# VLS_LINUX_PREFIX, or the one the script names for the installed versions.
if(NOT WIN32)
  if(NOT VLS_LINUX_PREFIX)
    if(DEFINED ENV{VLS_LINUX_PREFIX} AND NOT "$ENV{VLS_LINUX_PREFIX}" STREQUAL "")
      set(VLS_LINUX_PREFIX "$ENV{VLS_LINUX_PREFIX}")
    else()
      execute_process(
        COMMAND "${CMAKE_SOURCE_DIR}/scripts/linux/setup" --print-prefix
        OUTPUT_VARIABLE VLS_LINUX_PREFIX
        RESULT_VARIABLE _vls_result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT _vls_result EQUAL 0 OR VLS_LINUX_PREFIX STREQUAL "")
        message(FATAL_ERROR "scripts/linux/setup --print-prefix failed (${_vls_result})")
      endif()
    endif()
  endif()
  if(NOT EXISTS "${VLS_LINUX_PREFIX}/.complete")
    message(FATAL_ERROR "libnice and fmt are not built in ${VLS_LINUX_PREFIX}: run scripts/setup")
  endif()
  set(fmt_DIR "${VLS_LINUX_PREFIX}/lib/cmake/fmt")
  set(ENV{PKG_CONFIG_PATH} "${VLS_LINUX_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
endif()

find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(Protobuf 3.21 REQUIRED)
find_package(GTest REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS json url)
find_path(TL_EXPECTED_INCLUDE tl/expected.hpp REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

if(VLS_BENCH)
  find_package(benchmark REQUIRED)
endif()

# vls_pkg_check_static(PREFIX MODULE): pkg_check_modules(PREFIX REQUIRED IMPORTED_TARGET MODULE),
# with the target linking the module's static archive, and what the archive needs (the
# --static link line), on Linux (see the top of this file). The Windows prefix has only
# archives, with their .pc files in the static form already.
macro(vls_pkg_check_static prefix module)
  if(WIN32)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  else()
    # Looked up again at every configure, so that a build folder made when the shared library
    # was linked does not keep it.
    unset(__pkg_config_checked_${prefix} CACHE)
    get_cmake_property(_vls_cached CACHE_VARIABLES)
    list(FILTER _vls_cached INCLUDE REGEX "^pkgcfg_lib_${prefix}_")
    foreach(_vls_var IN LISTS _vls_cached)
      unset(${_vls_var} CACHE)
    endforeach()
    set(_vls_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${_vls_suffixes})
    # What the archive itself needs, beyond the archive (libm for openh264). libstdc++ is left to
    # the C++ driver, which links it in the form each target asks for (the agent's is static).
    set(_vls_needs ${${prefix}_STATIC_LIBRARIES})
    list(REMOVE_ITEM _vls_needs ${${prefix}_LIBRARIES} stdc++)
    if(_vls_needs)
      set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${_vls_needs})
    endif()
    set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
  endif()
endmacro()
