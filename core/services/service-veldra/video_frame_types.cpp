/*
 * Manages one aligned heap block through moves, allocation and release, keeping pointer and size
 * paired: both set, or null and 0.
 */
#include "video_frame_types.h"

#include <new>
#include <utility>

StagingBlock::StagingBlock(StagingBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

StagingBlock& StagingBlock::operator=(StagingBlock&& other) noexcept {
  // Moving a block onto itself would otherwise free it and lose its contents.
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool StagingBlock::Allocate(size_t size) {
  Reset();
  if (size == 0) return false;
  void* block = ::operator new(size, std::align_val_t{kAlignment}, std::nothrow);
  if (block == nullptr) return false;
  data_ = static_cast<uint8_t*>(block);
  size_ = size;
  return true;
}

void StagingBlock::Reset() {
  // The delete must name the same alignment as the new in Allocate; nulling the pointer makes a
  // second Reset harmless.
  if (data_ != nullptr) {
    ::operator delete(data_, std::align_val_t{kAlignment});
    data_ = nullptr;
  }
  size_ = 0;
}
