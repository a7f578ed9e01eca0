// Test helper: every byte a test executable holds on the heap, counted as malloc hands it out.
// Linking heap_counter.cpp replaces the program's operator new and delete, so an executable
// that counts is one of its own.
#pragma once

#include <atomic>
#include <cstddef>

extern std::atomic<std::size_t> heap_live;
extern std::atomic<std::size_t> heap_peak;
