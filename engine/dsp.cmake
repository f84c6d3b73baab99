list (APPEND RFENZO_ENGINE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoDelayLine.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoZeroedMemory.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/InputConditioner.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoOnsetDelay.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/SyntheticReflectionField.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/LateFieldProjection.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/VelvetLateField.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoResponseEngine.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/OfflineResponseRender.cpp")
