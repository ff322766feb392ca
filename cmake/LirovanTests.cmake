# Test programs.
#
#   lirovan_add_test_program(NAME name
#       SOURCES ...                 the program's sources
#       LIBRARIES ...               what it tests (lirovan-engine, lirovan-family, lirovan-product, ...)
#       [HOSTS_BUNDLE]              loads the built VST3: builds the bundle first, links the
#                                   test host (lirovan-test-hosting, the render tool's
#                                   HostedPlugin) and sees the bundle as LIROVAN_VST3_BUNDLE
#       [WITHOUT_JUCE]              plain C++ (the engine): GoogleTest's own main, no test support
#       [NO_DISCOVERY]              CTest tests are added by the caller
#       [TEST_PREFIX prefix]
#       [ENVIRONMENT ...]           more environment for its tests
#       [PROPERTIES ...])           more CTest properties for every discovered test
#
# Every program links lirovan-test-support (shared test code) and
# lirovan-test-main (the one test main, which a program's own main() replaces);
# one that tests the processor adds lirovan-test-product to its LIBRARIES.
# Every program runs with a private HOME and XDG_CONFIG_HOME, never the real
# user's settings.

find_program(LIROVAN_ENV_PROGRAM env REQUIRED)
set(LIROVAN_TEST_HOME "${CMAKE_BINARY_DIR}/tests/home")
set(LIROVAN_TEST_ENV
    "XDG_CONFIG_HOME=${LIROVAN_TEST_HOME}/.config"
    "HOME=${LIROVAN_TEST_HOME}")

function(lirovan_add_test_program)
    cmake_parse_arguments(arg "HOSTS_BUNDLE;WITHOUT_JUCE;NO_DISCOVERY" "NAME;TEST_PREFIX"
        "SOURCES;LIBRARIES;ENVIRONMENT;PROPERTIES" ${ARGN})
    set(name ${arg_NAME})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} lirovan-build-flags GTest::gtest GTest::gmock)
    if(arg_WITHOUT_JUCE)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    else()
        target_link_libraries(${name} PRIVATE lirovan-test-support lirovan-test-main)
    endif()
    lirovan_warnings_are_errors(${name})

    if(arg_HOSTS_BUNDLE)
        target_link_libraries(${name} PRIVATE lirovan-test-hosting)
        target_compile_definitions(${name} PRIVATE LIROVAN_VST3_BUNDLE="${LIROVAN_VST3_BUNDLE}")
        add_dependencies(${name} Lirovan_VST3)
    endif()

    # The environment goes through env(1) as the program's launcher: CMake
    # 3.25's gtest_discover_tests hands a list-valued ENVIRONMENT on as
    # separate arguments, which sets only its first variable. CTest starts
    # the program through the launcher wherever a test names the target.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
        "${LIROVAN_ENV_PROGRAM}" ${LIROVAN_TEST_ENV} ${arg_ENVIRONMENT})

    if(NOT arg_NO_DISCOVERY)
        set(prefix)
        if(arg_TEST_PREFIX)
            set(prefix TEST_PREFIX "${arg_TEST_PREFIX}")
        endif()
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            # Test names from the parameters' own names, not from a dump of
            # their bytes (which shows struct padding and changes run to run).
            NO_PRETTY_VALUES
            ${prefix}
            PROPERTIES ${arg_PROPERTIES})
    endif()
endfunction()
