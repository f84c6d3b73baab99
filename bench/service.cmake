# How soon the content service can answer when a crashed process left many staging folders.
rfenzo_add_bench (NAME service_start_bench
                  SOURCES "${CMAKE_CURRENT_LIST_DIR}/service_start_bench.cpp"
                  LINK rfenzo_service_code rfenzo_service_shipping)
