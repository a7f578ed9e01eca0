# pitool's batches: 300 files decoded and encoded into a folder, at several jobs at once.
add_executable(batch_bench ${CMAKE_CURRENT_SOURCE_DIR}/batch_bench.cpp)
target_link_libraries(batch_bench PRIVATE pitool_core benchmark::benchmark)
target_compile_definitions(batch_bench PRIVATE
  BMICHECK_SAMPLES_DIR="${BMICHECK_SAMPLES_DIR}"
  BMICHECK_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(batch_bench pictures)
