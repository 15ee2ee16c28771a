# The Windows build (MinGW-w64, cross-compiled with cmake/mingw-w64-x86_64.cmake): included
# before the JUCE targets are made; zoral_windows_targets() then adjusts them.

if(NOT MINGW)
    message(FATAL_ERROR "The Windows build is made with MinGW-w64 (cmake/mingw-w64-x86_64.cmake)")
endif()

# libgcc, libstdc++ and winpthread are linked into every binary, so Zoral.dll and zoral.exe
# load on a Windows that has none of MinGW's runtime DLLs.
add_link_options(-static)
# The MinGW runtime archives carry DWARF sections that no Windows debugger reads: a release
# binary leaves them and the symbol table out (5 of the 11 MB of Zoral.dll).
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)

# libpng and libjpeg built for MinGW (scripts/build-windows.sh makes this prefix); zlib comes
# from Debian's libz-mingw-w64-dev, as the static archive.
set(ZORAL_WINDOWS_DEPS "" CACHE PATH "Prefix with libpng and libjpeg built for MinGW")
add_library(zoral_windows_image_libs INTERFACE)
foreach(lib png jpeg)
    set(path "${ZORAL_WINDOWS_DEPS}/lib/lib${lib}.a")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${path} not found: ZORAL_WINDOWS_DEPS must name a prefix with "
            "libpng and libjpeg built for MinGW (scripts/build-windows.sh builds one)")
    endif()
    target_link_libraries(zoral_windows_image_libs INTERFACE "${path}")
endforeach()
find_library(ZORAL_WINDOWS_ZLIB NAMES libz.a REQUIRED
    DOC "zlib for MinGW, static (Debian package libz-mingw-w64-dev)")
target_link_libraries(zoral_windows_image_libs INTERFACE "${ZORAL_WINDOWS_ZLIB}")
target_include_directories(zoral_windows_image_libs SYSTEM INTERFACE
    "${ZORAL_WINDOWS_DEPS}/include")

# The VST 2.4 interface header (Debian's fst-dev) is reached through a folder of our own that
# holds only pluginterfaces/vst2.x, so that /usr/include, full of Linux headers, stays off the
# Windows include path.
set(ZORAL_VST2_SDK_DIR "${CMAKE_BINARY_DIR}/vst2-interface")
file(REAL_PATH /usr/include/pluginterfaces/vst2.x ZORAL_FST_DIR)
if(NOT EXISTS "${ZORAL_FST_DIR}/aeffectx.h")
    message(FATAL_ERROR "pluginterfaces/vst2.x/aeffectx.h not found: install fst-dev")
endif()
file(MAKE_DIRECTORY "${ZORAL_VST2_SDK_DIR}/pluginterfaces")
file(CREATE_LINK "${ZORAL_FST_DIR}" "${ZORAL_VST2_SDK_DIR}/pluginterfaces/vst2.x" SYMBOLIC)
set(ZORAL_FST_INCLUDE_DIR "${ZORAL_VST2_SDK_DIR}" CACHE PATH
    "Folder holding pluginterfaces/vst2.x/aeffectx.h")

# Test programs run under Wine; tests/windows/wine.sh keeps a prefix in the build tree unless
# WINEPREFIX names one.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_SOURCE_DIR}/tests/windows/wine.sh;--default-prefix;${CMAKE_BINARY_DIR}/wine-prefix")

# Windows hosts load VST 2.4 DLLs and VST3 bundles.
set(ZORAL_FORMATS VST VST3 CACHE STRING "Plug-in formats to build")

# Wine shows the build machine's file system as this drive; the Windows test programs reach
# the built binaries through it.
set(ZORAL_WINE_DRIVE "Z:" CACHE STRING "Wine's drive letter for the Unix root folder")

set(ZORAL_WINDOWS_DIR "${CMAKE_CURRENT_LIST_DIR}/windows")

# The version resource of a binary: FILE_NAME is its file name, TYPE VFT_DLL or VFT_APP. The
# company, product and version are the plug-in's.
function(zoral_windows_version_resource target file_name type description)
    get_target_property(ZORAL_RC_COMPANY Zoral JUCE_COMPANY_NAME)
    get_target_property(ZORAL_RC_PRODUCT Zoral JUCE_PRODUCT_NAME)
    set(ZORAL_RC_FILE_NAME "${file_name}")
    set(ZORAL_RC_FILE_TYPE "${type}")
    set(ZORAL_RC_DESCRIPTION "${description}")
    get_filename_component(ZORAL_RC_INTERNAL_NAME "${file_name}" NAME_WE)
    string(REPLACE "." "," ZORAL_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
    set(rc "${CMAKE_BINARY_DIR}/windows/${target}.rc")
    configure_file("${ZORAL_WINDOWS_DIR}/version.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
endfunction()

function(zoral_windows_targets)
    target_link_libraries(Zoral PRIVATE zoral_windows_image_libs)

    if(TARGET Zoral_VST)
        # VSTPluginMain, and main at the same address, are the DLL's only exports.
        target_sources(Zoral_VST PRIVATE "${ZORAL_WINDOWS_DIR}/Zoral.def")
        zoral_windows_version_resource(Zoral_VST "Zoral.dll" VFT_DLL "Zoral")
    endif()
    if(TARGET Zoral_VST3)
        zoral_windows_version_resource(Zoral_VST3 "Zoral.vst3" VFT_DLL "Zoral")
    endif()
    zoral_windows_version_resource(zoral "zoral.exe" VFT_APP "Zoral command-line tool")
endfunction()
