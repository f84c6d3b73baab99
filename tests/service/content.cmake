# The content service's signed catalog, its cache, the writer lock, fetches and worker.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/content_url_policy_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_service_testing)
