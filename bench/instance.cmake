# One instance's preparation time and peak memory, at defaults and with the building selected.
rfenzo_add_bench (NAME instance_footprint_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/instance_footprint_bench.cpp"
                  LINK rfenzo_plugin_code)
