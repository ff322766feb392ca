# Fixes to JUCE 7.0.5's LV2 wrapper, made at configure time from the
# installed framework (nothing vendored), as cmake/Vst3WrapperFixes.cmake does
# for the VST3 wrapper.
#
# JUCE 7.0.5's LV2 wrapper writes the host's enable port (lv2:enabled) into
# the processor's bypass parameter on every run(): the plug-in's own Bypass,
# its automation and the LV2 "Bypass" parameter are overwritten each block,
# and the parameter's listeners are notified on the audio thread each block.
# We compile a copy of the wrapper that passes on only a change of the host's
# enable state (the host starts enabled, as the wrapper assumes when the
# port is not connected). Must run after find_package(JUCE) and before
# juce_add_plugin.
function(lirovan_lv2_wrapper_passes_enable_changes)
    set(module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(copy "${CMAKE_BINARY_DIR}/juce-overrides/lv2-module-copy/juce_audio_plugin_client")
    set(wrapper "LV2/juce_LV2_Client.cpp")

    if(NOT EXISTS "${module}/${wrapper}")
        message(FATAL_ERROR "JUCE wrapper fix: ${module}/${wrapper} not found. "
            "This build fixes JUCE 7.0.5's LV2 wrapper; check the fix against this JUCE.")
    endif()
    file(READ "${module}/${wrapper}" text)

    set(member_anchor "    void activate() {}\n")
    set(write_every_run "param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);")
    foreach(anchor IN ITEMS "${member_anchor}" "${write_every_run}")
        string(FIND "${text}" "${anchor}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "JUCE wrapper fix does not apply: `${anchor}` not found in "
                "${module}/${wrapper}. Check how this JUCE passes the host's enable port to "
                "the bypass parameter, then update lirovan_lv2_wrapper_passes_enable_changes.")
        endif()
    endforeach()

    string(REPLACE "${member_anchor}" "${member_anchor}
    // Changed by this build: the host's enable state as last passed on.
    bool lastHostEnabled = true;
" text "${text}")
    string(REPLACE "${write_every_run}" "// Changed by this build: only a change of the host's enable state
                    // reaches the bypass parameter, so the plug-in's own Bypass works
                    // and nothing is notified while nothing changes.
                    if (isEnabled != lastHostEnabled)
                    {
                        lastHostEnabled = isEnabled;
                        param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    }" text "${text}")

    # The wrapper includes its neighbours by relative paths: copy the module.
    file(COPY "${module}/" DESTINATION "${copy}")
    file(WRITE "${copy}/${wrapper}.tmp" "${text}")
    configure_file("${copy}/${wrapper}.tmp" "${copy}/${wrapper}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${module}/${wrapper}")

    get_target_property(sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^${module}/juce_audio_plugin_client_LV2.cpp$"
                                   "${copy}/juce_audio_plugin_client_LV2.cpp")
    if(NOT sources MATCHES "${copy}/juce_audio_plugin_client_LV2.cpp")
        message(FATAL_ERROR "JUCE wrapper fix does not apply: the LV2 client target does not "
            "compile ${module}/juce_audio_plugin_client_LV2.cpp; update "
            "lirovan_lv2_wrapper_passes_enable_changes.")
    endif()
    set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
