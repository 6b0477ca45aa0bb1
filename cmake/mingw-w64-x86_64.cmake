# Cross-compiling for 64-bit Windows with mingw-w64 (posix thread model, so that
# std::thread and std::mutex work). Everything is linked statically: a Windows
# program built here must not need libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 in C++23 mode defines std::type_info::operator== inline while the
# prebuilt libstdc++.a still carries its out-of-line copy (GCC bug 110572); the
# linker is told to keep the first of the two identical definitions.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Test programs run through wine; ctest and gtest discovery use this.
find_program(MK_WINE wine)
if(MK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MK_WINE})
endif()
