# The plug-in's own editor in a real desktop window of rfenzo-host. A screenshot reads the screen, so
# each case gets a private virtual display of its own (tools/with-display.sh without a shared one):
# the editor tests' windows on the shared display could cover the window being captured.
rfenzo_add_test (NAME test_host_editor
    SOURCES
        "${CMAKE_CURRENT_LIST_DIR}/HostToolProcess.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/HostToolTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/InfoReport.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/host_editor_test.cpp"
        "${CMAKE_SOURCE_DIR}/tests/service/LoopbackContentServer.cpp"
        "${CMAKE_SOURCE_DIR}/tests/service/ServiceProgramProcess.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/fixtures/RemoteCatalogFixtures.cpp"
    LINK rfenzo_plugin_code rfenzo_fixture_kit
    LABELS host
    LAUNCHER "${CMAKE_SOURCE_DIR}/tools/with-display.sh")
target_compile_definitions (test_host_editor PRIVATE RFENZO_HOST_TOOL_PATH="$<TARGET_FILE:rfenzo-host>")
add_dependencies (test_host_editor RFenzo_VST3 RFenzoContentService rfenzo-host)

# Another user of Xlib in the host's process, loaded by rfenzo-host (--x-error-neighbour).
add_library (rfenzo_x_error_neighbour SHARED "${CMAKE_CURRENT_LIST_DIR}/x_error_neighbour.cpp")
target_link_libraries (rfenzo_x_error_neighbour PRIVATE X11 Threads::Threads)
target_compile_options (rfenzo_x_error_neighbour PRIVATE -Wall -Wextra)
target_compile_definitions (test_host_editor PRIVATE RFENZO_X_ERROR_NEIGHBOUR_PATH="$<TARGET_FILE:rfenzo_x_error_neighbour>")
add_dependencies (test_host_editor rfenzo_x_error_neighbour)

# Preloaded into rfenzo-host: records each close the kernel refuses (a number closed twice).
add_library (rfenzo_close_audit SHARED "${CMAKE_CURRENT_LIST_DIR}/close_audit.cpp")
target_link_libraries (rfenzo_close_audit PRIVATE ${CMAKE_DL_LIBS})
target_compile_options (rfenzo_close_audit PRIVATE -Wall -Wextra)
target_compile_definitions (test_host_editor PRIVATE RFENZO_CLOSE_AUDIT_PATH="$<TARGET_FILE:rfenzo_close_audit>")
add_dependencies (test_host_editor rfenzo_close_audit)

# The test build of the content service, which a copy of the bundle starts instead of the shipped
# program so that it installs from the test's loopback content server (signed with the test key).
target_compile_definitions (test_host_editor PRIVATE RFENZO_TESTING_SERVICE_PATH="$<TARGET_FILE:rfenzo-content-service-testing>")
add_dependencies (test_host_editor rfenzo-content-service-testing)
