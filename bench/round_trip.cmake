# The command round trip: the built desktop (a process on a simulated machine) against
# a minimal Boost.Beast keep-alive echo server, in turns (plain main, prints figures).
add_executable(round_trip_bench round_trip_bench.cpp)
target_link_libraries(round_trip_bench PRIVATE Boost::headers Threads::Threads)
# The bounded wait for its children is the tests' own (tests/support/child_end.h).
target_include_directories(round_trip_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(round_trip_bench kova)
