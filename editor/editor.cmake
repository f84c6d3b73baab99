# The editor surface: browser records, built-in spaces, the surface's behaviour and its painting.
list (APPEND RFENZO_EDITOR_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiModel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoPointerRecheck.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototype.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeFilters.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeMenus.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeExternalState.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeCards.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoMacroLookAndFeel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeLayout.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypePaint.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoUiPrototypeArtwork.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpaceCardPaint.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoMacroLookAndFeelPaint.cpp")
