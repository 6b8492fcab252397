# Command bridge round trips through the loopback host and the dispatcher (plain main, prints figures).
add_executable(invoke_bench invoke_bench.cpp)
target_link_libraries(invoke_bench PRIVATE kova_app PkgConfig::HTTPLIB)
