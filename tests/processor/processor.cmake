# The plug-in processor, linked directly: texts, spaces, frame, routing between kinds, real-time rules.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_SOURCE_DIR}/tests/engine/ResponseAnalysis.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ProcessorRig.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/StateChunkFiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/InstalledPackHome.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/parameter_texts_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/plugin_spaces_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_parameters_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_frame_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_spaces_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/kind_router_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_routing_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_kind_pairs_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_realtime_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/state_chunk_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_state_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_history_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_installed_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_snapshot_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_resting_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_thread_names_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/processor_oversized_blocks_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard rfenzo_fixture_kit)

# The editor's poll against a running audio thread, apart so that the ThreadSanitizer pass
# builds only this and the rig.
rfenzo_add_test (NAME test_processor_concurrency
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/ProcessorRig.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/InstalledPackHome.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/processor_snapshot_concurrency_test.cpp"
                 LINK rfenzo_plugin_code rfenzo_rtguard rfenzo_fixture_kit)
