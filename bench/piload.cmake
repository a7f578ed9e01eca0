# The loader's benchmarks: a whole pi_load of each sample picture against libpng decoding the
# same picture as a 4-bit indexed PNG.
if(NOT DEFINED BMICHECK_SAMPLES_DIR)
  set(BMICHECK_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/samples" CACHE PATH
      "The folder of sample pictures (Pi files and PNGs of the same pixels)")
endif()
add_executable(piload_bench ${CMAKE_CURRENT_SOURCE_DIR}/piload_bench.cpp)
target_link_libraries(piload_bench PRIVATE piload pc98 bench_png)
target_include_directories(piload_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(piload_bench PRIVATE BMICHECK_SAMPLES_DIR="${BMICHECK_SAMPLES_DIR}")
