# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads, which
# std::thread and std::mutex need). Host tools (moc, rcc, uic) come from the host's Qt
# through QT_HOST_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PRAXEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PRAXEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PRAXEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PRAXEN_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${PRAXEN_MINGW_TRIPLET}-objdump)
# Never the host's headers or libraries (glibc's); only the target's and the prefixes given.
set(CMAKE_FIND_ROOT_PATH /usr/${PRAXEN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs run in the build tree under wine (tests, try_run).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The cross-built Qt (and any other Windows-only prefix) is searched as part of the target.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT_MINGW_PREFIX)
if(QT_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QT_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QT_MINGW_PREFIX})
endif()
