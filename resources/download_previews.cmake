# Copied into the bundle's Contents/Resources/RFenzoDownloadPreviews: the index and the artworks of
# the packs previewed before download. Made by tools/resource-generator (run by hand, "--only
# previews"); the index carries the artworks' digests and SHA256SUMS lists every file's.
list (APPEND RFENZO_DOWNLOAD_PREVIEW_FILES
    "${CMAKE_CURRENT_LIST_DIR}/RFenzoDownloadPreviews/previews.json"
    "${CMAKE_CURRENT_LIST_DIR}/RFenzoDownloadPreviews/synthetic.cedar-room.png"
    "${CMAKE_CURRENT_LIST_DIR}/RFenzoDownloadPreviews/synthetic.copper-tunnel.png"
    "${CMAKE_CURRENT_LIST_DIR}/RFenzoDownloadPreviews/synthetic.porcelain-gallery.png"
    "${CMAKE_CURRENT_LIST_DIR}/RFenzoDownloadPreviews/synthetic.snow-courtyard.png"
    "${CMAKE_CURRENT_LIST_DIR}/RFenzoDownloadPreviews/synthetic.submerged-vault.png")
