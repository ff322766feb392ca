# Building blocks of this build: our compile flags, the JUCE library compiled
# once with the product's settings, the VST3 hosting library, and the link
# settings that keep the shipped plug-in free of code it does not use.

option(LIROVAN_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors" ON)

# Our own code's flags: JUCE's recommended optimisation and warning flags.
add_library(lirovan-build-flags INTERFACE)
target_link_libraries(lirovan-build-flags INTERFACE
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# -Werror for our own sources only, never for JUCE's module sources that some
# of our targets compile too. With SOURCES, only those files of the target.
function(lirovan_warnings_are_errors target)
    if(NOT LIROVAN_WARNINGS_AS_ERRORS)
        return()
    endif()
    if(ARGN)
        set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
    else()
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Code that ends up in the plug-in binaries: one section per function and per
# object, so that the plug-in's link can drop what nothing calls.
function(lirovan_collectable_sections target)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
endfunction()

# A static library that goes into the plug-in: position-independent and with
# hidden symbols like the plug-in's own shared code.
function(lirovan_plugin_library target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    lirovan_collectable_sections(${target})
endfunction()

# JUCE's module implementations, compiled once for the whole build with the
# plug-in's settings: JUCE 7.0.5's module sources read JucePlugin_* macros (the
# processor's defaults, PluginHostType, the standalone window), so they get the
# shared code's definitions. Everything that uses JUCE links this library
# instead of the juce::juce_* module targets (which would compile the modules
# again in every target). Its users see JUCE's headers as system headers and
# the same definitions, except the wrapper selection (JucePlugin_Build_*,
# JUCE_SHARED_CODE) that only the shared code and the wrappers set.
#
#   lirovan_add_juce_library(NAME PLUGIN shared-code-target MODULES ... LIBRARIES ...)
function(lirovan_add_juce_library name)
    cmake_parse_arguments(arg "" "PLUGIN" "MODULES;LIBRARIES" ${ARGN})
    add_library(${name} STATIC)
    lirovan_plugin_library(${name})
    list(TRANSFORM arg_MODULES PREPEND "juce::")
    target_link_libraries(${name}
        PRIVATE ${arg_MODULES} lirovan-build-flags
        PUBLIC ${arg_LIBRARIES})
    # GCC folds identical functions of one unit into aliases of each other:
    # JUCE 7.0.5's AudioPluginFormatManager::addDefaultFormats(), empty without
    # any hosting format, would live on in the plug-in's symbol table as an alias
    # of some empty function the plug-in does use. Without folding in that unit,
    # the plug-in's link drops it like the rest of the hosting code.
    # (Clang, the fuzz build's compiler, has no such pass nor the option.)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp"
            TARGET_DIRECTORY ${name} APPEND PROPERTY COMPILE_OPTIONS -fno-ipa-icf)
    endif()
    # The image codecs juce_graphics uses, which juce_add_plugin links to the
    # shared code only: whoever links the module implementations needs them.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(${name} PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()

    # The shared code's own definitions as set so far (its JucePlugin_* and
    # ours), read here rather than through a generator expression: the shared
    # code links this library, and its definitions include this library's.
    get_target_property(plugin_definitions ${arg_PLUGIN} COMPILE_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${plugin_definitions})

    set(all_includes "$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>")
    set(all_definitions "$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>")
    target_include_directories(${name} SYSTEM INTERFACE "${all_includes}")
    target_compile_definitions(${name} INTERFACE
        "$<FILTER:${all_definitions},EXCLUDE,^(JucePlugin_Build_|JUCE_SHARED_CODE)>")
endfunction()

# JUCE 7.0.5 compiles its VST3 hosting inside juce_audio_processors.cpp, and
# only when the whole module is built with JUCE_PLUGINHOST_VST3; the plug-in
# is built without it. This library compiles the hosting part alone
# (tools/vst3-host), against the module implementations of JUCE_LIBRARY.
function(lirovan_add_vst3_host_library name)
    cmake_parse_arguments(arg "" "JUCE" "" ${ARGN})
    add_library(${name} STATIC "${PROJECT_SOURCE_DIR}/tools/vst3-host/Vst3Hosting.cpp")
    target_link_libraries(${name} PUBLIC ${arg_JUCE} PRIVATE lirovan-build-flags)
    target_compile_definitions(${name} PUBLIC JUCE_PLUGINHOST_VST3=1)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The plug-in binaries keep only what they call: JUCE's hosting, scanning and
# graph code (compiled into the module objects they link) is dropped.
function(lirovan_plugin_ships_only_itself)
    foreach(target IN LISTS ARGN)
        target_link_options(${target} PRIVATE "LINKER:--gc-sections")
    endforeach()
endfunction()
