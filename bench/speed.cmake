# One table, one run: libpi's decode and encode against libpng and libspng on the five
# pictures, timed in turn in one loop; the sizes beside optipng and zopflipng; the whole
# pitool encode against netpbm. libspng is a benchmark dependency only.
pkg_check_modules(SPNG IMPORTED_TARGET spng)
if(SPNG_FOUND)
  add_executable(speed_bench ${CMAKE_CURRENT_SOURCE_DIR}/speed_bench.cpp)
  target_link_libraries(speed_bench PRIVATE pi::pi bench_png PNG::PNG PkgConfig::SPNG)
  target_compile_definitions(speed_bench PRIVATE
    BMICHECK_SAMPLES_DIR="${BMICHECK_SAMPLES_DIR}"
    BMICHECK_BUILD_DIR="${CMAKE_BINARY_DIR}"
    PITOOL_EXECUTABLE="$<TARGET_FILE:pitool>")
  add_dependencies(speed_bench pictures pitool)
else()
  message(STATUS "libspng not found: no speed_bench (scripts/setup installs libspng-dev)")
endif()
