# Cost of the convolution renderers at 48 kHz (64- to 512-sample blocks, building, a long true-stereo set
# and the plate): CPU of all threads and of the audio thread, block percentiles and late partitions, beside raw
# juce::dsp::Convolution and, when Debian's libzita-convolver-dev is installed, zita-convolver.
find_path (RFENZO_ZITA_INCLUDE_DIR zita-convolver.h)
find_library (RFENZO_ZITA_LIBRARY zita-convolver)

rfenzo_add_bench (NAME convolution_renderers_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/convolution_renderers_bench.cpp"
                  LINK rfenzo_plugin_code)

if (RFENZO_ZITA_INCLUDE_DIR AND RFENZO_ZITA_LIBRARY)
    target_include_directories (convolution_renderers_bench PRIVATE "${RFENZO_ZITA_INCLUDE_DIR}")
    target_link_libraries (convolution_renderers_bench PRIVATE "${RFENZO_ZITA_LIBRARY}")
    target_compile_definitions (convolution_renderers_bench PRIVATE RFENZO_HAVE_ZITA_CONVOLVER=1)
else()
    message (STATUS "zita-convolver not found: the convolution benchmark runs without its comparison")
endif()

# The partitioned convolution's own work per second of audio, on one thread (layout and spectral sums).
rfenzo_add_bench (NAME partitioned_convolution_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/partitioned_convolution_bench.cpp"
                          "${CMAKE_SOURCE_DIR}/tests/convolution/ThreadScheduling.cpp"
                  LINK rfenzo_plugin_code)
