# The plug-in's content client: starts the content service program and talks to it.
list (APPEND RFENZO_LIBRARY_PLUGIN_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoChildProcess.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentClient.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoStaleChannels.cpp")
