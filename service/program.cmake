# The content service program's pipe connection and its run from command line to exit code;
# the shipped entry (RFenzoContentServiceMain.cpp) only decides the configuration.
list (APPEND RFENZO_SERVICE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentServiceConnection.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentServiceProgram.cpp")
