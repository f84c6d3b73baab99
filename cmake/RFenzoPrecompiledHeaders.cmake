# Precompiled framework headers for clang builds (the sanitizer build). Parsing the JUCE module
# headers is most of what a source file of ours costs to compile; clang loads a precompiled header
# lazily, and a file that takes one compiles in a third to a half of the CPU time. GCC's precompiled
# headers of these modules are some 300 MB, which each file maps in whole: they cost as much as
# they save, so GCC builds parse the headers as before.
#
# rfenzo_precompile_framework_headers (target plugin|service [TESTS])
#   plugin: the module set of the plug-in's shared code; service: that of the content service.
#   TESTS adds the test framework's headers.
include_guard (GLOBAL)

if (CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set (rfenzo_precompile_by_default ON)
else()
    set (rfenzo_precompile_by_default OFF)
endif()
option (RFENZO_PRECOMPILED_HEADERS "Precompile the framework headers for targets with several sources"
        ${rfenzo_precompile_by_default})

# Not the DSP module: its SIMD overloads of jmin and jmax break calls like juce::jmin<long long>
# in files that never include it.
set (RFENZO_PLUGIN_FRAMEWORK_HEADERS
    <juce_audio_utils/juce_audio_utils.h>
    <juce_cryptography/juce_cryptography.h>)
set (RFENZO_SERVICE_FRAMEWORK_HEADERS
    <juce_audio_formats/juce_audio_formats.h>
    <juce_data_structures/juce_data_structures.h>
    <juce_cryptography/juce_cryptography.h>)
set (RFENZO_TEST_FRAMEWORK_HEADERS
    <gtest/gtest.h>
    <gmock/gmock.h>)

# A precompiled header costs about as much as one source file: fewer files than this gain nothing.
set (rfenzo_precompile_minimum_sources 3)

function (rfenzo_precompile_framework_headers target module_set)
    cmake_parse_arguments (P "TESTS" "" "" ${ARGN})
    if (NOT RFENZO_PRECOMPILED_HEADERS)
        return()
    endif()

    get_target_property (sources ${target} SOURCES)
    list (FILTER sources INCLUDE REGEX "\\.cpp$")
    list (LENGTH sources source_count)
    if (source_count LESS rfenzo_precompile_minimum_sources)
        return()
    endif()

    string (TOUPPER "${module_set}" module_set)
    set (headers ${RFENZO_${module_set}_FRAMEWORK_HEADERS})
    if (P_TESTS)
        list (APPEND headers ${RFENZO_TEST_FRAMEWORK_HEADERS})
    endif()
    target_precompile_headers (${target} PRIVATE ${headers})
    # Without a time stamp in clang's precompiled header, ccache can cache the files that take it.
    if (CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options (${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
endfunction()

# A module's own source files refuse to follow its headers, and some of them are compiled with
# options of their own (the sanitizer build): they never take a precompiled header.
function (rfenzo_skip_framework_sources_precompiled_headers)
    get_target_property (modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    file (GLOB module_sources "${modules}/*/*.cpp")
    set_source_files_properties (${module_sources} DIRECTORY "${CMAKE_SOURCE_DIR}"
                                 PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
