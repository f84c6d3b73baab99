# The host tests run the real rfenzo-host against the real built bundle, as a user's host would.
rfenzo_add_test (NAME test_host
    SOURCES
        "${CMAKE_CURRENT_LIST_DIR}/HostToolProcess.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/HostToolTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/InfoReport.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/RenderSignals.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/WavContents.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_tool_test.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_processor_test.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_content_library_test.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_fftw_neighbour_test.cpp"
    LABELS host)
target_compile_definitions (test_host PRIVATE RFENZO_HOST_TOOL_PATH="$<TARGET_FILE:rfenzo-host>")
add_dependencies (test_host RFenzo_VST3 RFenzoContentService rfenzo-host)

# The bundle's patched timer thread, linked the way the bundle links it: the patched copy of the
# event module comes before the archive, whose own copy is then never linked in.
rfenzo_add_test (NAME test_timer_thread
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/timer_thread_test.cpp"
    LINK rfenzo_plugin_code
    LABELS unit)
target_sources (test_timer_thread PRIVATE "${RFENZO_PATCHED_EVENTS_SOURCE}")
set_source_files_properties ("${RFENZO_PATCHED_EVENTS_SOURCE}"
                             PROPERTIES COMPILE_OPTIONS "-iquote;${RFENZO_PATCHED_EVENTS_INCLUDES}"
                                        SKIP_PRECOMPILE_HEADERS ON)
add_dependencies (test_timer_thread RFenzo_VST3)

# Another user of the system's FFTW in the host's process, preloaded into rfenzo-host.
add_library (rfenzo_fftw_neighbour SHARED "${CMAKE_CURRENT_LIST_DIR}/fftw_neighbour.cpp")
target_link_libraries (rfenzo_fftw_neighbour PRIVATE rfenzo_fftw_shared Threads::Threads)
target_compile_options (rfenzo_fftw_neighbour PRIVATE -Wall -Wextra)
target_compile_definitions (test_host PRIVATE RFENZO_FFTW_NEIGHBOUR_PATH="$<TARGET_FILE:rfenzo_fftw_neighbour>")
add_dependencies (test_host rfenzo_fftw_neighbour)

# The module exports only the VST3 entry points and carries FFTW inside: no FFTW symbol in its
# dynamic table, defined or wanted, and no system FFTW among the libraries it needs.
add_test (NAME ModuleExports.OnlyTheEntryPointsAndNoSharedFftw
          COMMAND "${CMAKE_CURRENT_LIST_DIR}/check-module-exports.sh" "$<TARGET_FILE:RFenzo_VST3>")
set_tests_properties (ModuleExports.OnlyTheEntryPointsAndNoSharedFftw PROPERTIES LABELS host)

# With DISPLAY unset the bundle connects to no display, not even the one at :0, and its host outlives
# that display's end: in private namespaces with a display of the test's own at :0. Where the machine
# gives no such namespaces the case is skipped, saying so.
add_test (NAME HostWithoutDisplay.ConnectsToNoDisplayAndOutlivesTheOneThere
          COMMAND "${CMAKE_CURRENT_LIST_DIR}/no-display-host.sh" "$<TARGET_FILE:rfenzo-host>" "${RFENZO_BUNDLE_DIR}")
set_tests_properties (HostWithoutDisplay.ConnectsToNoDisplayAndOutlivesTheOneThere PROPERTIES LABELS host SKIP_RETURN_CODE 77)
# The same script stopped (SIGTERM, SIGINT, its process group killed) while the real host cycles.
find_program (RFENZO_PYTHON python3 REQUIRED)
add_test (NAME HostWithoutDisplay.AStoppedRunLeavesNothingOfItsOwn
          COMMAND "${RFENZO_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/no_display_interrupt_test.py"
                  "${CMAKE_CURRENT_LIST_DIR}/no-display-host.sh" "$<TARGET_FILE:rfenzo-host>" "${RFENZO_BUNDLE_DIR}")
set_tests_properties (HostWithoutDisplay.AStoppedRunLeavesNothingOfItsOwn PROPERTIES LABELS host SKIP_RETURN_CODE 77)

# The real bundle loaded, used and unloaded thirty times in one rfenzo-host process, with and
# without its editor (hence the display).
rfenzo_add_test (NAME test_host_unload
    SOURCES
        "${CMAKE_CURRENT_LIST_DIR}/HostToolProcess.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/HostToolTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_module_unload_test.cpp"
    LABELS host
    TIMEOUT 1200
    LAUNCHER "${CMAKE_SOURCE_DIR}/tools/with-display.sh")
target_compile_definitions (test_host_unload PRIVATE RFENZO_HOST_TOOL_PATH="$<TARGET_FILE:rfenzo-host>")
add_dependencies (test_host_unload RFenzo_VST3 RFenzoContentService rfenzo-host)
