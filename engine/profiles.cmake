list (APPEND RFENZO_ENGINE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/ProfileConformanceReport.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfile.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfileCathedral.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfileStudioRoom.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfileConcreteStair.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfileChamber.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfileHash.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ResponseProfileValidation.cpp")
