# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (the
# posix thread model, so std::mutex and std::thread exist):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs of the build run on the build machine through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XELPXI_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${XELPXI_MINGW_PREFIX}-gcc-posix ${XELPXI_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${XELPXI_MINGW_PREFIX}-g++-posix ${XELPXI_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${XELPXI_MINGW_PREFIX}-windres)
find_program(XELPXI_DLLTOOL NAMES ${XELPXI_MINGW_PREFIX}-dlltool REQUIRED)
find_program(XELPXI_OBJDUMP NAMES ${XELPXI_MINGW_PREFIX}-objdump REQUIRED)

# Look for libraries and headers of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${XELPXI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and programs of the build run under Wine, through a wrapper that
# keeps a private, quiet Wine prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh)
