# Captured-space convolution: response editing, the live-editing machinery and the two renderers.
list (APPEND RFENZO_CONVOLUTION_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/FenzoCapturedResponseProfiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoCapturedResponseEditing.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoConvolutionHistory.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoRealFft.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSpectrumProducts.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoPartitionedConvolution.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoWakeSignal.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoConvolutionWorker.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoLiveConvolution.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoStereoConvolutionKernel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoRouteConvolutionKernel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoSignatureConvolution.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FenzoTrueStereoConvolution.cpp")
