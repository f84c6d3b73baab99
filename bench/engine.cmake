# Cost of one response engine per second of audio beside Dragonfly Hall in the same run: steady
# state at 48 and 96 kHz, Motion at 1, each macro automated, long silence; and each stage alone.
rfenzo_add_bench (NAME response_engine_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/response_engine_bench.cpp"
                  LINK rfenzo_engine rfenzo_bench_reference)
