# Space packs: records, text rules, strict JSON and manifest, signed documents, installed
# validation, archive import and the content folder both programs use.
list (APPEND RFENZO_LIBRARY_SHARED_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentRoot.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentRoot.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePack.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePack.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackArchive.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackArchive.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackArtwork.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackArtwork.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackAudioAssets.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackAudioAssets.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackFileStream.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackFileStream.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackFiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackFiles.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackImport.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackInstalled.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackManifestParser.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackManifestParser.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackQuarantine.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackQuarantine.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackSignature.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackSignature.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackStrictJson.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackStrictJson.h"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackTextRules.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackValidator.h")

# The framework declares libpng and libjpeg inside namespaces of its own; keeping the artwork
# decoder out of link-time optimisation spares every link a false one-definition-rule warning.
set_source_files_properties ("${CMAKE_CURRENT_LIST_DIR}/FenzoSpacePackArtwork.cpp" PROPERTIES COMPILE_OPTIONS "-fno-lto")
