/*
 * Adds each block's usable size, as malloc reports it, to heap_live on allocation, lifting
 * heap_peak when passed, and subtracts it on release.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

namespace {

void* counted(std::size_t n) {
  // malloc(0) may return null, which would be thrown as bad_alloc.
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = heap_live += malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read before free ends the block's life.
  heap_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return counted(n);
}
void* operator new[](std::size_t n) {
  return counted(n);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
// The size passed is ignored: the usable size counted may be larger.
void operator delete(void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncounted(p);
}
