# Cross-builds the Windows programs on Linux with Debian's mingw-w64 (the posix
# thread model, for std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DZ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DZ_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime (libgcc, libstdc++, winpthread): each .exe runs alone,
# copied anywhere, with no DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
