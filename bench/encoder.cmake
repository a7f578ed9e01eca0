# The encoder on the largest pictures: time and peak memory of one encode a case.
add_executable(encoder_large_bench ${CMAKE_CURRENT_SOURCE_DIR}/encoder_large_bench.cpp)
target_link_libraries(encoder_large_bench PRIVATE pitool_core png_pictures)
