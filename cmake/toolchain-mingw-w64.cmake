# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads for std::thread/jthread).
# Programs are linked fully static, so wine runs them without the compiler's runtime DLLs beside
# them. Libraries we cross-build ourselves (scripts/lib/cross-libs) come in through
# WORTFANG_CROSS_PREFIXES, a list of install prefixes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WORTFANG_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WORTFANG_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WORTFANG_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${WORTFANG_MINGW}-windres)
set(CMAKE_AR ${WORTFANG_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${WORTFANG_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# try_compile runs read this file again; the prefixes must reach them too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WORTFANG_CROSS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${WORTFANG_MINGW} ${WORTFANG_CROSS_PREFIXES})
# Build tools come from the host; libraries, headers and CMake packages only from the cross roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest starts the .exe tests through wine.
find_program(WORTFANG_WINE NAMES wine wine64)
if(WORTFANG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WORTFANG_WINE})
endif()
