/*
 * Resolves host object identifiers to fakes and records each request. GetHostObject checks the
 * throwing ids first, then the overrides, then falls back to DefaultObject. The setters change
 * those tables under the same mutex, so they take effect from the next request.
 */
#include "fake_host_context.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace fakes {

// The FakeObject base is built before the members, so log() can already be passed to them here.
FakeHostContext::FakeHostContext()
    : FakeObject("HostContext", nullptr),
      encoder_factory_(log()),
      video_config_(log()),
      scene_manager_(log()),
      statistics_(log()),
      operator_manager_(log()),
      data_source_(log()) {}

FakeHostContext::~FakeHostContext() = default;

void* FakeHostContext::DefaultObject(int32_t id) {
  switch (id) {
    case orvane::kHostObjectEncoderFactory:
      return &encoder_factory_;
    case orvane::kHostObjectVideoConfigSource:
      return &video_config_;
    case orvane::kHostObjectSceneManager:
      return &scene_manager_;
    case orvane::kHostObjectDisplayManager:
      return &display_manager_;
    case orvane::kHostObjectStatistics:
      return &statistics_;
    case orvane::kHostObjectOperatorManager:
      return &operator_manager_;
    case orvane::kHostObjectDataSource:
      return &data_source_;
    default:
      return nullptr;
  }
}

void* FakeHostContext::GetHostObject(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("GetHostObject", Arg(id));
  requested_.push_back(id);
  // Checked before the overrides, so a throwing id throws even when substituted, and Restore does
  // not stop it.
  if (std::find(throwing_.begin(), throwing_.end(), id) != throwing_.end()) {
    throw std::runtime_error("host object refused");
  }
  // Test for the entry, not its pointer: a stored null means absent and must not fall through to
  // the default.
  const auto found = overrides_.find(id);
  if (found != overrides_.end()) return found->second;
  return DefaultObject(id);
}

void FakeHostContext::SetAbsent(int32_t id) { Substitute(id, nullptr); }

void FakeHostContext::SetThrows(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  throwing_.push_back(id);
}

void FakeHostContext::Substitute(int32_t id, void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrides_[id] = object;
}

void FakeHostContext::Restore(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrides_.erase(id);
}

std::vector<int32_t> FakeHostContext::requested_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

}  // namespace fakes
