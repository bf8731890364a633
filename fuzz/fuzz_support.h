// Shared pieces of the frame fuzz targets: a reader of the fuzz input, page
// guarded buffers, and a check that ends the run on a broken invariant.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HAS_ASAN 1
#endif
#endif
#if !defined(FUZZ_HAS_ASAN) && defined(__SANITIZE_ADDRESS__)
#define FUZZ_HAS_ASAN 1
#endif
#ifndef FUZZ_HAS_ASAN
#define FUZZ_HAS_ASAN 0
#endif
#if FUZZ_HAS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {

// Reads little-endian values from the input; 0 once it is used up.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  const uint8_t* rest() const { return data_ + pos_; }
  size_t rest_size() const { return size_ - pos_; }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// `size` bytes ending where an inaccessible page starts, so that any read
// past them faults, also inside libyuv, which carries no sanitizer. One
// mapping serves every size a target asks for: Resize maps anew only when the
// buffer must grow. In front of the data, the whole pages are inaccessible,
// as behind a guard page, and the bytes are poisoned for the address
// sanitizer, so that a read before the start is caught as well.
class GuardedBuffer {
 public:
  GuardedBuffer() = default;
  explicit GuardedBuffer(size_t size) { Resize(size); }
  ~GuardedBuffer() { Unmap(); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Makes data() the last `size` bytes before the guard page. The bytes are
  // left as they were: a caller fills what it reads.
  uint8_t* Resize(size_t size) {
    if (size > capacity_ || mapping_ == nullptr) Map(size);
    uint8_t* const end = body_ + capacity_;
    uint8_t* const start = end - size;
    if (start > data_) {
      Poison(data_, static_cast<size_t>(start - data_));
    } else if (start < data_) {
      Unpoison(start, static_cast<size_t>(data_ - start));
    }
    // The pages wholly in front of the data are made inaccessible, as a
    // guard page in front would be; the data's own pages are open.
    const size_t page = PageSize();
    uint8_t* const open_from = body_ + static_cast<size_t>(start - body_) / page * page;
    if (open_from > open_from_) {
      mprotect(open_from_, static_cast<size_t>(open_from - open_from_), PROT_NONE);
    } else if (open_from < open_from_) {
      mprotect(open_from, static_cast<size_t>(open_from_ - open_from), PROT_READ | PROT_WRITE);
    }
    open_from_ = open_from;
    data_ = start;
    size_ = size;
    return data_;
  }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // How many times the buffer was mapped: its bytes are new after each.
  uint64_t maps() const { return maps_; }

 private:
  void Map(size_t size) {
    Unmap();
    const size_t page = PageSize();
    // At least a little more than asked, so that slowly growing sizes do
    // not map anew each time.
    const size_t wanted = size + size / 2;
    capacity_ = (wanted + page - 1) / page * page;
    mapping_size_ = capacity_ + 2 * page;
    void* mapping =
        mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) std::abort();
    mapping_ = static_cast<uint8_t*>(mapping);
    ++maps_;
    mprotect(mapping_, page, PROT_NONE);
    mprotect(mapping_ + page + capacity_, page, PROT_NONE);
    body_ = mapping_ + page;
    open_from_ = body_;
    data_ = body_ + capacity_;  // nothing in use yet: all of it poisoned
    size_ = 0;
    Poison(body_, capacity_);
  }
  void Unmap() {
    if (mapping_ == nullptr) return;
    Unpoison(body_, capacity_);
    munmap(mapping_, mapping_size_);
    mapping_ = body_ = open_from_ = data_ = nullptr;
    capacity_ = mapping_size_ = size_ = 0;
  }
  static void Poison(const uint8_t* from, size_t count) {
#if FUZZ_HAS_ASAN
    __asan_poison_memory_region(from, count);
#else
    (void)from, (void)count;
#endif
  }
  static void Unpoison(const uint8_t* from, size_t count) {
#if FUZZ_HAS_ASAN
    __asan_unpoison_memory_region(from, count);
#else
    (void)from, (void)count;
#endif
  }

  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* body_ = nullptr;  // capacity_ usable bytes, guard pages on both sides
  size_t capacity_ = 0;
  uint8_t* open_from_ = nullptr;  // the first accessible page of the body
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t maps_ = 0;
};

// Fills `size` bytes with the input's remaining bytes, repeated: one copy of
// them, then the filled prefix copied after itself until the end.
inline void FillFrom(uint8_t* out, size_t size, const uint8_t* bytes, size_t count) {
  if (size == 0) return;
  if (count == 0) {
    std::memset(out, 0x80, size);
    return;
  }
  size_t done = count < size ? count : size;
  std::memcpy(out, bytes, done);
  while (done < size) {
    const size_t n = done < size - done ? done : size - done;
    std::memcpy(out + done, out, n);
    done += n;
  }
}

// Reads `count` bytes as a consumer would: every byte must be addressable for
// the address sanitizer, and every page is touched, so that one that is not
// mapped or is a guard page faults. As strict as copying them out, for a
// fraction of the cost.
inline void ReadAll(const uint8_t* bytes, uint64_t count) {
  if (count == 0) return;
  volatile uint8_t sink = 0;
#if FUZZ_HAS_ASAN
  if (const void* bad = __asan_region_is_poisoned(const_cast<uint8_t*>(bytes), count)) {
    sink = sink + *static_cast<const volatile uint8_t*>(bad);  // reported here, with the stack
  }
#endif
  const uint64_t page = PageSize();
  for (uint64_t i = 0; i < count; i += page) sink = sink + bytes[i];
  sink = sink + bytes[count - 1];
}

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

}  // namespace fuzz
