# JUCE 7.0.5's VST3 wrapper copies a std::vector<int> bus mapping on every
# process call (ClientBufferMapperData::setUpInputChannels takes
# `const auto mapping = map[busIndex];` by value), which allocates on the
# host's audio thread. Newer JUCE takes it by reference. We generate a copy of
# the installed header with that one line changed and put it ahead of the
# framework's on the VST3 wrapper's include path. Only the wrapper
# instantiates that class template, so no other code sees a different body.
function(lirovan_vst3_wrapper_without_allocation vst3_target)
    set(original "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(override_root "${CMAKE_BINARY_DIR}/juce-overrides")
    set(patched "${override_root}/juce_audio_processors/format_types/juce_VST3Common.h")

    if(NOT EXISTS "${original}")
        message(WARNING "VST3 wrapper header not found at ${original}; leaving it as it is")
        return()
    endif()

    file(READ "${original}" text)
    set(copying_line "const auto mapping = map[busIndex];")
    string(FIND "${text}" "${copying_line}" at)
    if(at EQUAL -1)
        message(STATUS "VST3 wrapper already takes the bus mapping by reference")
        return()
    endif()

    string(REPLACE "${copying_line}" "const auto& mapping = map[busIndex];" text "${text}")
    file(WRITE "${patched}.tmp" "${text}")
    configure_file("${patched}.tmp" "${patched}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
    target_include_directories(${vst3_target} BEFORE PRIVATE "${override_root}")
endfunction()
