# Round trip of one frame over the channel's FIFO pair.
rfenzo_add_bench (NAME ipc_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp"
                  LINK rfenzo_plugin_code)
