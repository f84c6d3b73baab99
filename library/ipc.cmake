# The private channel between the plug-in and the content service, and the messages on it:
# built into both deliverables.
list (APPEND RFENZO_LIBRARY_SHARED_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoBoundedIpc.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentIpcProtocol.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoJsonPrescan.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoJsonText.cpp")

# Tokens, channel names and request ids from OpenSSL's secure generator.
list (APPEND RFENZO_LIBRARY_SHARED_SOURCES "${CMAKE_CURRENT_LIST_DIR}/FenzoSecureRandom.cpp")

# The bounded, validating UTF-8 decoder every text from outside goes through: both deliverables.
list (APPEND RFENZO_LIBRARY_SHARED_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUtf8.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUtf8.h")
