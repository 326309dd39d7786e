// liblzma's allocations in a fuzz target, capped: a request that would take the live total over
// the cap is refused, so a header asking for a 4 GiB dictionary is an out-of-memory outcome
// instead of a run that exhausts the machine. Each block carries its size in front so that free
// can give it back. The counts are atomic because the threaded decoder frees a block's input in
// its worker thread.
#pragma once

#include <lzma.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

struct CappedHeap {
  explicit CappedHeap(std::size_t capBytes) : cap(capBytes) {}
  const std::size_t cap;
  std::atomic<std::size_t> live{0};
  std::atomic<bool> refused{false};
};

inline constexpr std::size_t kCappedPrefix = 16;  // keeps liblzma's blocks aligned as malloc's are

inline void* CappedAlloc(void* opaque, std::size_t count, std::size_t size) {
  auto* heap = static_cast<CappedHeap*>(opaque);
  const std::size_t bytes = count * size;
  if ((size != 0 && count > heap->cap / size) || bytes > heap->cap - heap->live) {
    heap->refused = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(bytes + kCappedPrefix));
  if (!block) {
    heap->refused = true;
    return nullptr;
  }
  std::memcpy(block, &bytes, sizeof bytes);
  heap->live += bytes;
  return block + kCappedPrefix;
}

inline void CappedFree(void* opaque, void* ptr) {
  if (!ptr) return;
  auto* heap = static_cast<CappedHeap*>(opaque);
  unsigned char* block = static_cast<unsigned char*>(ptr) - kCappedPrefix;
  std::size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  heap->live -= bytes;
  std::free(block);
}

inline lzma_allocator CappedAllocator(CappedHeap* heap) { return {CappedAlloc, CappedFree, heap}; }
