# The download previews the bundle ships: a strict reader of its index and artworks.
list (APPEND RFENZO_EDITOR_SOURCES "${CMAKE_CURRENT_LIST_DIR}/FenzoDownloadPreviews.cpp")
