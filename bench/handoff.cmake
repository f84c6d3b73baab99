# Worst block of a change of space on the audio thread (crossfade and natural tail).
rfenzo_add_bench (NAME handoff_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/handoff_crossfade_bench.cpp"
                  LINK rfenzo_engine)
