# Captured-space convolution: the built-in captured spaces, installed-pack renderers and their runtime.
list (APPEND RFENZO_CONVOLUTION_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoCapturedSpaceDescriptor.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoCapturedSpaceManager.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoInstalledConvolutionProfiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoInstalledSpaceRenderer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoInstalledSpaceRuntime.cpp")
