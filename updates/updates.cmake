# The update checker: release feed and choice, shared state files and their locks, the service.
list (APPEND RFENZO_UPDATES_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FeedRequest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FileLock.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Indicator.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/MakerWebServer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ReleaseChoice.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ReleaseFeed.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/UpdateService.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/UpdateStateFile.cpp")

# The maker's web server: the plug-in module links the fixed host of this build; code for tests
# (everything that links rfenzo_plugin_code) links a host that tests may move to a loopback server.
list (APPEND RFENZO_UPDATES_SHIPPING_SOURCES "${CMAKE_CURRENT_LIST_DIR}/MakerWebServerShipping.cpp")
list (APPEND RFENZO_UPDATES_TESTING_SOURCES "${CMAKE_CURRENT_LIST_DIR}/MakerWebServerTesting.cpp")
