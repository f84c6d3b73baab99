# The real FFT, planned on several threads beside another user of the same FFTW in the process.
list (APPEND RFENZO_TEST_SOURCES "${CMAKE_CURRENT_LIST_DIR}/real_fft_test.cpp")
