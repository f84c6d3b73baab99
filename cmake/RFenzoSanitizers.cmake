# AddressSanitizer and UndefinedBehaviorSanitizer build (clang only), for the hostile-input suites.
# Our code libraries and the JUCE modules that read outside input (core: text, files, XML and JSON;
# data structures, audio formats, cryptography, audio basics, the plug-in processor and VST3 hosting,
# the VST3 wrapper) are instrumented, and also for coverage (fuzzer-no-link), so libFuzzer targets can
# link these same libraries. The modules that never see such input (windows and graphics, audio
# devices, the message loop, the DSP module) are built without instrumentation: a fraction of the
# build time, and nothing that parses or decodes goes unchecked.
# Configure a tree of its own with clang, for example:
#   cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFENZO_SANITIZE=ON
include_guard (GLOBAL)

option (RFENZO_SANITIZE "Build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzing coverage instrumentation (clang)" OFF)

if (RFENZO_SANITIZE)
    if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message (FATAL_ERROR "RFENZO_SANITIZE needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # The real-time guard interposes the allocator and locks, which the sanitizers also need.
    set (RFENZO_RTGUARD OFF CACHE BOOL "Interpose the allocator, locks, waits and sleeps for the real-time guard" FORCE)
    set (RFENZO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)
    add_compile_options (${RFENZO_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
    add_link_options (${RFENZO_SANITIZER_FLAGS})
    # Optimised enough to run the suites in time, with line tables for readable reports. Only the
    # RelWithDebInfo flags are ours: JUCE adds -O3 to Release and -O0 to Debug builds.
    set (CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
    set (CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
endif()

# Every directory below dir, dir included.
function (rfenzo_list_directories dir out)
    set (all "${dir}")
    get_property (subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)

    foreach (subdirectory IN LISTS subdirectories)
        rfenzo_list_directories ("${subdirectory}" below)
        list (APPEND all ${below})
    endforeach()

    set (${out} "${all}" PARENT_SCOPE)
endfunction()

# build_modules_plain (options pattern...): the module sources matching the patterns (relative to the
# modules folder) are compiled with these options in every target. Runs once every directory has
# been read, so the module sources of every target are covered.
function (rfenzo_build_modules_plain options)
    get_target_property (modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    list (TRANSFORM ARGN PREPEND "${modules}/")
    file (GLOB plain_sources ${ARGN})
    rfenzo_list_directories ("${CMAKE_SOURCE_DIR}" directories)
    set_source_files_properties (${plain_sources} DIRECTORY ${directories} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# The windowing, graphics and audio device modules.
set (rfenzo_window_module_sources
    "juce_gui_basics/juce_gui_basics*.cpp"
    "juce_gui_extra/juce_gui_extra*.cpp"
    "juce_graphics/juce_graphics*.cpp"
    "juce_audio_devices/juce_audio_devices*.cpp"
    "juce_audio_utils/juce_audio_utils*.cpp"
    "juce_audio_processors/juce_audio_processors_ara.cpp"
    "juce_audio_processors/juce_audio_processors_lv2_libs.cpp")

function (rfenzo_leave_modules_uninstrumented)
    rfenzo_build_modules_plain ("-O0;-fno-sanitize=all" ${rfenzo_window_module_sources} "juce_events/juce_events*.cpp")
    # Unoptimised, but for the DSP module, which the processor's tests run at audio rate.
    rfenzo_build_modules_plain ("-O2;-fno-sanitize=all" "juce_dsp/juce_dsp.cpp")
endfunction()

if (RFENZO_SANITIZE)
    cmake_language (DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL rfenzo_leave_modules_uninstrumented)
endif()

# The ThreadSanitizer build (configured through CMAKE_CXX_FLAGS, see tools/run-tests.sh) runs the
# concurrency suites of the engine, the convolution and the processor, none of which shows a window:
# the window modules are built plain and unoptimised there, a fraction of their instrumented build
# time. The message loop stays instrumented.
if (CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    cmake_language (DEFER DIRECTORY "${CMAKE_SOURCE_DIR}"
                    CALL rfenzo_build_modules_plain "-O0;-fno-sanitize=all" ${rfenzo_window_module_sources})
endif()
