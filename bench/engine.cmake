# Cost of one response engine per second of audio (real-time factor) in steady state, with motion,
# under macro automation, at 192 kHz and in the silent tail after a loud passage.
rfenzo_add_bench (NAME response_engine_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/response_engine_bench.cpp"
                  LINK rfenzo_engine)
