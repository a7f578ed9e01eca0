# The whole table of docs/performance.md: loads, decoder, plane writer, pitool's encoder, libpng,
# a memcpy of the planes and a headless cycle. scripts/bench builds and runs it.
if(DEFINED BMICHECK_SAMPLES_DIR)
  set(BENCH_SAMPLES_DIR ${BMICHECK_SAMPLES_DIR})
else()
  set(BENCH_SAMPLES_DIR ${PROJECT_SOURCE_DIR}/../shared/samples)
endif()
add_executable(suite_bench suite_bench.cpp)
target_include_directories(suite_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(suite_bench PRIVATE
  BMICHECK_SAMPLES_DIR="${BENCH_SAMPLES_DIR}"
  BMICHECK_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(suite_bench PRIVATE
  headless program piload pitool_core pc98 bench_png)
add_dependencies(suite_bench pictures)
