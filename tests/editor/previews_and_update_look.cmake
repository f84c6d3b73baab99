# The download previews (strict reading of a bundle's previews folder, the set the bundle ships)
# and the update indicator's menu look.
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/download_previews_test.cpp")
cmake_language (DEFER CALL add_dependencies test_editor RFenzo_VST3)
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/update_look_and_feel_test.cpp")
