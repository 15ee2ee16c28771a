# The JUCE side: one juce_add_plugin call gives the processor's shared code (a static library
# that the zoral tool and the tests link too, so JUCE is compiled once) and the plug-in formats.

# JUCE switches shared by every JUCE target.
add_library(zoral_juce_options INTERFACE)
target_compile_definitions(zoral_juce_options INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    # VST3 hosts hand pitch bend, channel pressure and controllers only to parameters mapped
    # to them; this gives the VST3 build JUCE's 16 x 130 non-automatable ones.
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The VST 2.4 interface header comes from Debian's fst-dev, installed as
# /usr/include/pluginterfaces/vst2.x; nothing of it is copied here.
if(NOT DEFINED ZORAL_VST2_SDK_DIR)
    set(ZORAL_VST2_SDK_DIR /usr/include)
endif()
juce_set_vst2_sdk_path(${ZORAL_VST2_SDK_DIR})

set(ZORAL_FORMATS VST VST3 LV2 Standalone CACHE STRING "Plug-in formats to build")

juce_add_plugin(Zoral
    PRODUCT_NAME "Zoral"
    COMPANY_NAME "Quillfen"
    # The maker's page and mailbox: the LV2 bundle names them as IRIs (foaf:homepage,
    # foaf:mbox), which would otherwise be empty, and the VST3 factory shows them.
    COMPANY_WEBSITE "http://quillfen.example/"
    COMPANY_EMAIL "mailto:zoral@quillfen.example"
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Qlfn
    PLUGIN_CODE ZRLX
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST_NUM_MIDI_INS 1
    VST_NUM_MIDI_OUTS 0
    VST2_CATEGORY kPlugCategSynth
    VST3_CATEGORIES Instrument Synth
    LV2URI "http://quillfen.example/plugins/zoral"
    FORMATS ${ZORAL_FORMATS})

file(GLOB ZORAL_PROCESSOR_SOURCES CONFIGURE_DEPENDS source/processor/*.cpp source/editor/*.cpp)
target_sources(Zoral PRIVATE ${ZORAL_PROCESSOR_SOURCES})
target_include_directories(Zoral PUBLIC source)
target_compile_definitions(Zoral PUBLIC
    JUCE_MODAL_LOOPS_PERMITTED=1
    JucePlugin_LV2URI="http://quillfen.example/plugins/zoral")

target_link_libraries(Zoral
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        zoral_juce_options
    PUBLIC
        zoral_core
        juce::juce_recommended_config_flags)

# Let the tool and the tests use the shared code without compiling the JUCE modules again.
# The plug-in wrapper targets (Zoral_VST, ...) link the shared code too but bring their own
# JucePlugin_Build_* definitions; handing them the shared code's set as well would build every
# format's entry point into each binary (two `main`s in the VST .so), so they are left out.
# JUCE marks each wrapper target with JUCE_TARGET_KIND_STRING.
target_compile_definitions(Zoral INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:JUCE_TARGET_KIND_STRING>,>:$<TARGET_PROPERTY:Zoral,COMPILE_DEFINITIONS>>)
target_include_directories(Zoral INTERFACE $<TARGET_PROPERTY:Zoral,INCLUDE_DIRECTORIES>)

# JUCE's module sources are not ours: keep -Werror off them by not adding zoral_warnings to the
# module targets; our files in the shared code get the warnings through the source property.
set_source_files_properties(${ZORAL_PROCESSOR_SOURCES} PROPERTIES COMPILE_OPTIONS
    "-Wall;-Wextra;-Wshadow;-Wimplicit-fallthrough;-Werror")

# The zoral command-line tool: renders MIDI through the real processor.
# Its pieces are a library, so the tests can drive them in-process too.
file(GLOB ZORAL_TOOL_SOURCES CONFIGURE_DEPENDS tools/zoral/*.cpp)
list(FILTER ZORAL_TOOL_SOURCES EXCLUDE REGEX "/(main|Events|ToolError)\\.cpp$")
# The output set's file system calls: Win32 on Windows, POSIX elsewhere.
if(WIN32)
    list(FILTER ZORAL_TOOL_SOURCES EXCLUDE REGEX "/OutputsPosix\\.cpp$")
else()
    list(FILTER ZORAL_TOOL_SOURCES EXCLUDE REGEX "/OutputsWindows\\.cpp$")
endif()
add_library(zoral_tool STATIC ${ZORAL_TOOL_SOURCES})
target_include_directories(zoral_tool PUBLIC tools)
target_link_libraries(zoral_tool PUBLIC Zoral zoral_tool_input PRIVATE zoral_warnings)
# Options and help texts come from CLI11 (Debian libcli11-dev, header only).
find_package(CLI11 CONFIG REQUIRED)
add_executable(zoral tools/zoral/main.cpp)
target_link_libraries(zoral PRIVATE zoral_tool zoral_warnings)
if(CMAKE_CROSSCOMPILING)
    # The CLI11 package puts all of /usr/include, the build machine's own headers, on the
    # include path; a cross build reaches CLI/ through a folder that holds nothing else.
    get_target_property(ZORAL_CLI11_INCLUDE CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
    set(ZORAL_CLI11_DIR "${CMAKE_BINARY_DIR}/cli11-interface")
    file(MAKE_DIRECTORY "${ZORAL_CLI11_DIR}")
    file(CREATE_LINK "${ZORAL_CLI11_INCLUDE}/CLI" "${ZORAL_CLI11_DIR}/CLI" SYMBOLIC)
    target_include_directories(zoral SYSTEM PRIVATE "${ZORAL_CLI11_DIR}")
else()
    target_link_libraries(zoral PRIVATE CLI11::CLI11)
endif()

# The demo travels inside the tool, so `zoral demo` works from any folder.
file(GLOB ZORAL_EXAMPLE_FILES CONFIGURE_DEPENDS examples/*.mid examples/*.aystate)
juce_add_binary_data(zoral_examples HEADER_NAME BinaryData.h NAMESPACE BinaryData
    SOURCES ${ZORAL_EXAMPLE_FILES})
target_link_libraries(zoral PRIVATE zoral_examples)

if(WIN32)
    zoral_windows_targets()
endif()

# ---------------------------------------------------------------------------------------------
# Installation. `cmake --install BUILD [--prefix P]` puts the plug-ins where Linux hosts look:
#   ZORAL_PLUGIN_LAYOUT=system (default): P/lib/vst/Zoral.so, P/lib/vst3/Zoral.vst3,
#       P/lib/lv2/Zoral.lv2, P/bin/zoral and P/bin/Zoral (the standalone app); with P = /usr/local
#       or /usr these are the hosts' default search folders.
#   ZORAL_PLUGIN_LAYOUT=user: P/.vst, P/.vst3, P/.lv2 and P/.local/bin; with --prefix "$HOME"
#       these are the per-user folders.

# The VST 2.4 binary is Zoral.so, the name hosts show for the file.
if(TARGET Zoral_VST)
    set_target_properties(Zoral_VST PROPERTIES PREFIX "")
endif()

set(ZORAL_PLUGIN_LAYOUT system CACHE STRING "Install layout of the plug-ins: system or user")
set_property(CACHE ZORAL_PLUGIN_LAYOUT PROPERTY STRINGS system user)
if(ZORAL_PLUGIN_LAYOUT STREQUAL "user")
    set(ZORAL_VST2_DESTINATION .vst)
    set(ZORAL_VST3_DESTINATION .vst3)
    set(ZORAL_LV2_DESTINATION .lv2)
    set(ZORAL_BIN_DESTINATION .local/bin)
elseif(ZORAL_PLUGIN_LAYOUT STREQUAL "system")
    set(ZORAL_VST2_DESTINATION lib/vst)
    set(ZORAL_VST3_DESTINATION lib/vst3)
    set(ZORAL_LV2_DESTINATION lib/lv2)
    set(ZORAL_BIN_DESTINATION bin)
else()
    message(FATAL_ERROR "ZORAL_PLUGIN_LAYOUT must be system or user, not ${ZORAL_PLUGIN_LAYOUT}")
endif()

if(TARGET Zoral_VST)
    install(TARGETS Zoral_VST LIBRARY DESTINATION ${ZORAL_VST2_DESTINATION} COMPONENT plugins)
endif()
# The VST3 and LV2 builds are bundle folders.
foreach(format VST3 LV2)
    if(TARGET Zoral_${format})
        install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Zoral_${format},JUCE_PLUGIN_ARTEFACT_FILE>>"
            DESTINATION ${ZORAL_${format}_DESTINATION} COMPONENT plugins USE_SOURCE_PERMISSIONS)
    endif()
endforeach()
if(TARGET Zoral_Standalone)
    install(TARGETS Zoral_Standalone RUNTIME DESTINATION ${ZORAL_BIN_DESTINATION}
        COMPONENT programs)
endif()
install(TARGETS zoral RUNTIME DESTINATION ${ZORAL_BIN_DESTINATION} COMPONENT programs)
