# The editor surface's painting: a full paint and the per-frame partial repaints of the poll.
rfenzo_add_bench (NAME surface_paint_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/surface_paint_bench.cpp"
                  LINK rfenzo_surface_states)

# One frame of the editor's poll with a real processor while a download runs.
rfenzo_add_bench (NAME editor_poll_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/editor_poll_bench.cpp"
                          "${CMAKE_SOURCE_DIR}/tests/processor/ProcessorRig.cpp"
                          "${CMAKE_SOURCE_DIR}/tests/processor/InstalledPackHome.cpp"
                  LINK rfenzo_plugin_code rfenzo_rtguard rfenzo_fixture_kit)
