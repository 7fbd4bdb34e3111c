# Cross-builds the Windows programs with mingw-w64 (Debian: g++-mingw-w64-x86-64) and runs
# them under wine for CTest. The -posix compilers are the ones with std::thread and
# std::mutex (the plain x86_64-w64-mingw32-g++ uses the win32 thread model without them).
# -static puts libstdc++, libgcc and winpthreads inside the exe, so it needs no DLL beyond
# Windows' own.
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-posix.cmake   (or --preset windows)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(K731_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${K731_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${K731_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${K731_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${K731_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Every Windows program CTest starts (and gtest_discover_tests' listing) runs under wine
# inside the wrapper that hides the serial devices; the prefix lives in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-masked --dir ${CMAKE_BINARY_DIR}/wine)
