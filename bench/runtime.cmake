# Audio-thread cost of a change of space: the captured-space manager and the installed-space runtime
# while they crossfade or ring out, with the mean and worst block against the deadline.
rfenzo_add_bench (NAME space_change_runtime_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/space_change_runtime_bench.cpp"
                  LINK rfenzo_plugin_code rfenzo_fixture_kit)
