# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC (posix thread model), against
# the libraries that scripts/windows/setup cross-builds into a prefix outside the clone.
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# The prefix is VLS_WINDOWS_PREFIX (cache variable or environment variable) or else the one
# `scripts/windows/setup --print-prefix` names for the installed package versions. Executables
# are linked fully static (libgcc, libstdc++, winpthread): they import only Windows' own DLLs.
# Test binaries run under wine through scripts/windows/wine-run (CMAKE_CROSSCOMPILING_EMULATOR).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VLS_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers by name: the unsuffixed ones are alternatives that may point to the
# win32 thread model, which has no std::thread in GCC 12.
set(CMAKE_C_COMPILER ${VLS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VLS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VLS_MINGW_TRIPLE}-windres)

get_filename_component(_vls_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

# --- The prefix of cross-built libraries ------------------------------------------------------
if(VLS_WINDOWS_PREFIX)
  # given on the command line, or passed down to a try_compile project
elseif(DEFINED ENV{VLS_WINDOWS_PREFIX} AND NOT "$ENV{VLS_WINDOWS_PREFIX}" STREQUAL "")
  set(VLS_WINDOWS_PREFIX "$ENV{VLS_WINDOWS_PREFIX}")
else()
  execute_process(
    COMMAND "${_vls_source_dir}/scripts/windows/setup" --print-prefix
    OUTPUT_VARIABLE VLS_WINDOWS_PREFIX
    RESULT_VARIABLE _vls_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _vls_result EQUAL 0 OR VLS_WINDOWS_PREFIX STREQUAL "")
    message(FATAL_ERROR "scripts/windows/setup --print-prefix failed (${_vls_result})")
  endif()
endif()
# scripts/windows/setup sets VLS_WINDOWS_PREFIX_BUILDING while it fills the prefix.
if(NOT EXISTS "${VLS_WINDOWS_PREFIX}/.complete" AND "$ENV{VLS_WINDOWS_PREFIX_BUILDING}" STREQUAL "")
  message(FATAL_ERROR
    "The Windows libraries are not built in ${VLS_WINDOWS_PREFIX}: run scripts/setup windows")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VLS_WINDOWS_PREFIX)

# Headers and libraries come only from the prefix and the mingw-w64 sysroot, never from the
# build machine's /usr; programs (protoc, the native code generators) only from the machine.
set(CMAKE_FIND_ROOT_PATH "${VLS_WINDOWS_PREFIX}" /usr/${VLS_MINGW_TRIPLE})
list(APPEND CMAKE_PREFIX_PATH "${VLS_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files only (they carry the static link lines and the
# definitions static linking needs, such as UTF8PROC_STATIC and SPNG_STATIC).
set(ENV{PKG_CONFIG_LIBDIR} "${VLS_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The find modules pick static archives over import libraries (the sysroot's zlib has both).
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(Protobuf_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

# --- Flags ---------------------------------------------------------------------------------
# -mbig-obj: PE/COFF objects hold at most 32767 sections without it, fewer than a Beast or
# protobuf translation unit makes. -muse-unaligned-vector-move: GCC does not realign the stack
# for 32- and 64-byte vector spills on Win64 (GCC bug 54412); unaligned moves never fault and
# cost nothing on aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")
set(_vls_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vls_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vls_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vls_static_runtime}")

# --- Running what was built -------------------------------------------------------------------
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vls_source_dir}/scripts/windows/wine-run")
