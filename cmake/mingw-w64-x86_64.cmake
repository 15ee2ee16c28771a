# Cross-compilation for 64-bit Windows with Debian's MinGW-w64 GCC, posix threads variant
# (packages g++-mingw-w64-x86-64-posix and gcc-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DZORAL_WINDOWS_DEPS=/path/to/prefix
#
# ZORAL_WINDOWS_DEPS is a prefix holding libpng and libjpeg built for MinGW
# (scripts/build-windows.sh makes one inside the build tree).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10)

set(ZORAL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORAL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORAL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORAL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ZORAL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${ZORAL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Libraries and headers come from the MinGW sysroot and the image-library prefix only; build
# tools run on this machine. CMake packages are searched in both, so that Debian's JUCE
# package (plain CMake code and module sources) is found where it is installed.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORAL_MINGW_TRIPLET})
if(ZORAL_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${ZORAL_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Debian's JUCE package is plain CMake code and module sources, usable for any target; it lives
# in the build machine's library folder.
if(NOT JUCE_DIR)
    file(GLOB ZORAL_HOST_JUCE_DIRS /usr/lib/*/cmake/JUCE-7.0.5 /usr/lib/cmake/JUCE-7.0.5)
    if(ZORAL_HOST_JUCE_DIRS)
        list(GET ZORAL_HOST_JUCE_DIRS 0 ZORAL_HOST_JUCE_DIR)
        set(JUCE_DIR "${ZORAL_HOST_JUCE_DIR}" CACHE PATH "Debian's JUCE CMake package")
    endif()
endif()
