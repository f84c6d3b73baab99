# The installed-space catalog: scans, merge rules, snapshots and its thread, on real pack folders.
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/installed_catalog_test.cpp")
