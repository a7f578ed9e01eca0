# The library's decode into pixels against libpng decoding the same picture into its own rows.
if(NOT DEFINED BMICHECK_SAMPLES_DIR)
  set(BMICHECK_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/samples" CACHE PATH
      "The folder of sample pictures (Pi files and PNGs of the same pixels)")
endif()
add_executable(libpi_bench ${CMAKE_CURRENT_SOURCE_DIR}/libpi_bench.cpp)
target_link_libraries(libpi_bench PRIVATE pi::pi bench_png)
target_compile_definitions(libpi_bench PRIVATE
  BMICHECK_SAMPLES_DIR="${BMICHECK_SAMPLES_DIR}"
  BMICHECK_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(libpi_bench pictures)
