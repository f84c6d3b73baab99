list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/ConvolutionTestSupport.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/captured_response_editing_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/convolution_history_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/embedded_pages_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/embedded_resources_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/captured_space_stand_ins_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/partitioned_convolution_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/recycled_memory_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/signature_convolution_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ThreadScheduling.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/true_stereo_convolution_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/wake_signal_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_rtguard)
# Real-time audio threads on the last processor (one with its worker there too), and a worker and an
# audio thread each pinned to one: no two of these on those processors at once.
list (APPEND RFENZO_TEST_PINNED_CASES
    PartitionedConvolution.ABlockThatFindsTheWorkerInsideItsJobOnItsOwnCoreWaitsForNothing
    PartitionedConvolution.ABlockThatMustWaitForANormalWorkerOnItsCoreGivesItTheCore
    PartitionedConvolution.ABlockSpinsForTheClaimAtMostOnceHoweverManyOfItsLevelsAreLate)
