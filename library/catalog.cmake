# The installed-space catalog: the plug-in's scan of the content folder.
list (APPEND RFENZO_LIBRARY_PLUGIN_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoInstalledSpaceCatalog.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoInstalledSpaceCatalog.h")
