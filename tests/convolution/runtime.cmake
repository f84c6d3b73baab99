# The captured-space manager, installed convolution profiles, installed-pack renderer and runtime.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/captured_space_manager_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/installed_convolution_profiles_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/installed_space_runtime_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard rfenzo_fixture_kit)
