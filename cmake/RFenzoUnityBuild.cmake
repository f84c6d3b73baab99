# Unity builds for our own libraries, tools, tests and benchmarks. Parsing the framework's headers
# is most of what one of our source files costs to compile; a unity batch parses them once for
# several files. Batches stay small so that touching one file recompiles only its few neighbours.
# The framework's own module units never join a batch: each is already a unity file of its module.
#
# rfenzo_unity_build (target ...)
include_guard (GLOBAL)

option (RFENZO_UNITY_BUILD "Compile our sources in small unity batches" ON)
set (RFENZO_UNITY_BATCH_SIZE 8 CACHE STRING "Source files of ours compiled together in one unity batch")

function (rfenzo_unity_build)
    if (NOT RFENZO_UNITY_BUILD)
        return()
    endif()
    foreach (target IN LISTS ARGN)
        set_target_properties (${target} PROPERTIES
            UNITY_BUILD ON
            UNITY_BUILD_MODE BATCH
            UNITY_BUILD_BATCH_SIZE ${RFENZO_UNITY_BATCH_SIZE})
    endforeach()
endfunction()

function (rfenzo_skip_framework_sources_unity_build)
    get_target_property (modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    file (GLOB module_sources "${modules}/*/*.cpp" "${modules}/*/*.mm")
    set_source_files_properties (${module_sources} DIRECTORY "${CMAKE_SOURCE_DIR}"
                                 PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
