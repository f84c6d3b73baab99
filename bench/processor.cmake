# The whole processor per block: each kind of space, and changes between kinds; the algorithmic
# space also beside Dragonfly Hall in the same run.
rfenzo_add_bench (NAME processor_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/processor_bench.cpp"
                  LINK rfenzo_plugin_code rfenzo_fixture_kit rfenzo_bench_reference)
