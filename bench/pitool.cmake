# pitool: encode and decode (on libpi) times for 640 x 400 pictures, and the compression table
# (Pi file against the best 4-bit PNG of libpng, and optipng -o7 when it is installed), printed
# before the timings.
add_executable(pitool_bench ${CMAKE_CURRENT_SOURCE_DIR}/pitool_bench.cpp)
target_link_libraries(pitool_bench PRIVATE pitool_core png_pictures benchmark::benchmark)
target_compile_definitions(pitool_bench PRIVATE
  BMICHECK_SAMPLES_DIR="${BMICHECK_SAMPLES_DIR}"
  PITOOL_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(pitool_bench pictures)
