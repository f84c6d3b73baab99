list (APPEND RFENZO_ENGINE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoTailEnvelope.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoResponseTransition.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoResponseSlotHandoff.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoResponseSpaceWorker.cpp")
