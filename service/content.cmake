# The content service's catalog, cache, writer lock, fetches and worker.
list (APPEND RFENZO_SERVICE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentFetcher.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentUrlPolicy.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoContentWriterLock.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoRemoteCatalog.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoRemoteCatalogCache.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpaceContentService.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpaceContentServiceInstallation.cpp")

# Which URLs may be fetched: the shipped program permits https only; test executables honour
# the development flags.
list (APPEND RFENZO_SERVICE_SHIPPING_SOURCES "${CMAKE_CURRENT_LIST_DIR}/FenzoContentUrlPolicyShipping.cpp")
list (APPEND RFENZO_SERVICE_TESTING_SOURCES "${CMAKE_CURRENT_LIST_DIR}/FenzoContentUrlPolicyTesting.cpp")
