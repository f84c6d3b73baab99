# The update checker: feed and release choice, state files, the service in this process, and the
# service against a loopback HTTPS server and in other processes (the update peer).
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/UpdatePeerProcess.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/UpdateTestHome.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/release_feed_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/update_feed_fetch_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/update_indicator_menu_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/update_instances_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/update_service_test.cpp"
    "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
    "${CMAKE_SOURCE_DIR}/tests/service/ServiceProgramProcess.cpp")

# Another process running a service, holding a lock or rewriting the state, for the cross-process tests.
add_executable (rfenzo_update_peer "${CMAKE_CURRENT_LIST_DIR}/update_peer.cpp")
target_link_libraries (rfenzo_update_peer PRIVATE rfenzo_plugin_code rfenzo_test_key)
cmake_language (DEFER CALL add_dependencies test_updates rfenzo_update_peer)
cmake_language (DEFER CALL target_compile_definitions test_updates PRIVATE
                "RFENZO_UPDATE_PEER=\"$<TARGET_FILE:rfenzo_update_peer>\"")

# The shipped form: the module's fixed web server, and no way to move it in the module's bytes.
rfenzo_add_test (NAME test_updates_shipping
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/update_shipping_test.cpp"
                 LINK RFenzo rfenzo_updates_shipping)
target_include_directories (test_updates_shipping PRIVATE $<TARGET_PROPERTY:RFenzo,INCLUDE_DIRECTORIES>)
add_dependencies (test_updates_shipping RFenzo_VST3 rfenzo_updates_testing)
target_compile_definitions (test_updates_shipping PRIVATE
                            "RFENZO_UPDATES_TESTING_ARCHIVE=\"$<TARGET_FILE:rfenzo_updates_testing>\"")

# The indicator on a real desktop with real popup menus, on the editor tests' shared virtual display.
rfenzo_add_test (NAME test_updates_display
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/update_indicator_display_test.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/UpdateTestHome.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
                         "${CMAKE_SOURCE_DIR}/tests/service/ServiceProgramProcess.cpp"
                 LINK rfenzo_plugin_code
                 LABELS display
                 LAUNCHER "${CMAKE_SOURCE_DIR}/tools/with-display.sh"
                 PROPERTIES FIXTURES_REQUIRED editor_display
                            ENVIRONMENT "RFENZO_DISPLAY_FILE=${CMAKE_BINARY_DIR}/editor-display")
