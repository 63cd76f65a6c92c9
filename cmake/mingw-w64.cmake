# Cross-building the Windows x86-64 program on Debian with mingw-w64 (the
# posix-thread compilers), its tests run through wine.
#
# The header-only libraries come from the Debian host through a small
# staging prefix of links (boost, nlohmann and nlohmann's CMake package):
# /usr/include itself is never searched, since it holds glibc's headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(NODRELLA_STAGING ${CMAKE_BINARY_DIR}/staging)
if(NOT EXISTS ${NODRELLA_STAGING}/include/boost)
  file(MAKE_DIRECTORY ${NODRELLA_STAGING}/include ${NODRELLA_STAGING}/share/cmake)
  file(CREATE_LINK /usr/include/boost ${NODRELLA_STAGING}/include/boost SYMBOLIC)
  file(CREATE_LINK /usr/include/nlohmann ${NODRELLA_STAGING}/include/nlohmann SYMBOLIC)
  file(CREATE_LINK /usr/share/cmake/nlohmann_json ${NODRELLA_STAGING}/share/cmake/nlohmann_json SYMBOLIC)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${NODRELLA_STAGING})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
