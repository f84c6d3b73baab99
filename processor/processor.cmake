# The plug-in's audio processor: frame, parameters and texts, space selection, routing between kinds,
# the editor's snapshot and the content library.
list (APPEND RFENZO_PROCESSOR_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessor.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessorParameters.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessorState.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessorHistory.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessorCatalog.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessorSnapshot.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginProcessorLibrary.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoStateChunk.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoXmlPrescan.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoParameterTexts.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoPluginSpaces.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoOutputStage.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoKindRouter.cpp")
