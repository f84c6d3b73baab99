# The editor surface's painting: a full paint and the per-frame partial repaints of the poll.
rfenzo_add_bench (NAME surface_paint_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/surface_paint_bench.cpp"
                  LINK rfenzo_surface_states)
