// POSIX thread names: pthread_setname_np where the system has it.
#include <pthread.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/thread_name.h"

namespace platform {

#if defined(__linux__) || defined(__APPLE__)
namespace {

// The longest prefix of `name` that fits in `max_bytes` without splitting a
// UTF-8 sequence.
std::string TruncateUtf8(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) {
    return std::string(name);
  }
  std::size_t length = max_bytes;
  // Step back while the first byte left out continues the last character kept.
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  return std::string(name.substr(0, length));
}

}  // namespace
#endif

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) {
    return;
  }
#if defined(__linux__)
  // The kernel stores 16 bytes with the terminator and refuses longer names.
  const std::string fitted = TruncateUtf8(name, 15);
  static_cast<void>(::pthread_setname_np(::pthread_self(), fitted.c_str()));
#elif defined(__APPLE__)
  // Darwin names only the calling thread, up to 63 bytes.
  const std::string fitted = TruncateUtf8(name, 63);
  static_cast<void>(::pthread_setname_np(fitted.c_str()));
#endif
}

}  // namespace platform
