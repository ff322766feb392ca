# Fixes to JUCE 7.0.5's VST3 wrapper, made at configure time from the
# installed JUCE 7.0.5 sources (nothing vendored).
#
# JUCE 7.0.5's VST3 wrapper copies a std::vector<int> bus mapping on every
# process call (ClientBufferMapperData::setUpInputChannels takes
# `const auto mapping = map[busIndex];` by value), which allocates on the
# host's audio thread. Newer JUCE takes it by reference. We generate a copy of
# the installed header with that one line changed and put it ahead of the
# installed one on the VST3 wrapper's include path. Only the wrapper
# instantiates that class template, so no other code sees a different body.
function(lirovan_vst3_wrapper_without_allocation vst3_target)
    set(original "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(override_root "${CMAKE_BINARY_DIR}/juce-overrides")
    set(patched "${override_root}/juce_audio_processors/format_types/juce_VST3Common.h")

    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE wrapper fix: ${original} not found. "
            "This build fixes JUCE 7.0.5's VST3 wrapper; check the fix against this JUCE.")
    endif()

    file(READ "${original}" text)
    set(copying_line "const auto mapping = map[busIndex];")
    string(FIND "${text}" "${copying_line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE wrapper fix does not apply: `${copying_line}` not found in "
            "${original}. Check whether this JUCE still copies the bus mapping on every "
            "process call, then update or drop lirovan_vst3_wrapper_without_allocation.")
    endif()

    string(REPLACE "${copying_line}" "const auto& mapping = map[busIndex];" text "${text}")
    file(WRITE "${patched}.tmp" "${text}")
    configure_file("${patched}.tmp" "${patched}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
    target_include_directories(${vst3_target} BEFORE PRIVATE "${override_root}")
endfunction()

# JUCE 7.0.5's VST3 wrapper trusts the length field of the private-data
# trailer it appends to the saved state: a damaged project can make it hand
# the plug-in a size beyond the end of the host's data (reads out of bounds,
# a crashed host). We compile a copy of the wrapper with one check added: a
# trailer that does not fit in the data is treated as a damaged state and
# the whole state is ignored, as the plug-in does with any unreadable state.
# Must run after find_package(JUCE) and before juce_add_plugin.
function(lirovan_vst3_wrapper_checks_state_trailer)
    set(module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(copy "${CMAKE_BINARY_DIR}/juce-overrides/module-copies/juce_audio_plugin_client")
    set(wrapper "VST3/juce_VST3_Wrapper.cpp")

    file(READ "${module}/${wrapper}" text)
    set(anchor "privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);")
    string(FIND "${text}" "${anchor}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE wrapper fix does not apply: `${anchor}` not found in "
            "${module}/${wrapper}. Check how this JUCE reads the state trailer, then update "
            "lirovan_vst3_wrapper_checks_state_trailer.")
    endif()

    set(check "${anchor}

                // Checked by this build: the trailer must fit in the data.
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                     || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;")
    string(REPLACE "${anchor}" "${check}" text "${text}")

    # The wrapper also takes the processor's callback lock around every
    # process call. It only matters to code that suspends processing or
    # takes that lock itself, and nothing in this plug-in does; without it
    # the audio thread takes no lock of its own while nothing changes.
    set(callback_lock "const ScopedLock sl (pluginInstance->getCallbackLock());")
    string(FIND "${text}" "${callback_lock}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE wrapper fix does not apply: `${callback_lock}` not found in "
            "${module}/${wrapper}. Check how this JUCE locks around process calls, then update "
            "lirovan_vst3_wrapper_checks_state_trailer.")
    endif()
    string(REPLACE "${callback_lock}"
        "// No callback lock in this build: the processor never suspends processing." text "${text}")

    # The wrapper includes its neighbours by relative paths: copy the module.
    file(COPY "${module}/" DESTINATION "${copy}")
    file(WRITE "${copy}/${wrapper}.tmp" "${text}")
    configure_file("${copy}/${wrapper}.tmp" "${copy}/${wrapper}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${module}/${wrapper}")

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^${module}/juce_audio_plugin_client_VST3.cpp$"
                                   "${copy}/juce_audio_plugin_client_VST3.cpp")
    if(NOT sources MATCHES "${copy}/juce_audio_plugin_client_VST3.cpp")
        message(FATAL_ERROR "JUCE wrapper fix does not apply: the VST3 client target does not "
            "compile ${module}/juce_audio_plugin_client_VST3.cpp; update "
            "lirovan_vst3_wrapper_checks_state_trailer.")
    endif()
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
