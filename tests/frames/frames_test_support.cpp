/*
 * Gives the frame tests buffers whose last byte lies directly before an inaccessible page, with a
 * heap vector taking over when no mapping exists, and prints captured log lines as narrow text.
 */
#include "frames_test_support.h"

#include <cstring>
#include <ostream>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace frames_test {

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : size_(size) {
#if !defined(_WIN32)
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + 2 * page;
  void* mapping =
      mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping != MAP_FAILED) {
    mapping_ = mapping;
    auto* base = static_cast<uint8_t*>(mapping);
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + body, page, PROT_NONE);
    // With 4096-byte pages and size 100, data_ is base + 8092, so data_[100] is the first byte of
    // the page behind.
    data_ = base + page + body - size;
  }
#endif
  if (data_ == nullptr) {
    // One byte at least, so data() is not null for size 0.
    heap_.resize(size == 0 ? 1 : size);
    data_ = heap_.data();
  }
  if (size != 0) std::memset(data_, fill, size);
}

GuardedBuffer::~GuardedBuffer() {
#if !defined(_WIN32)
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
#endif
}

void PrintTo(const LogLine& line, std::ostream* os) {
  std::string text;
  for (wchar_t c : line.text) text.push_back(c < 128 ? static_cast<char>(c) : '?');
  *os << "{" << line.level << ", " << line.function << ", \"" << text << "\"}";
}

}  // namespace frames_test
