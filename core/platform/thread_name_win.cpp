// Windows thread names: SetThreadDescription, looked up at run time because
// it only exists from Windows 10 1607 on.
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/thread_name.h"

namespace platform {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);

SetThreadDescriptionFunction LookUpSetThreadDescription() {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) {
    return nullptr;
  }
  // Through the generic function pointer type, which converts to any other
  // function pointer type without a cast-function-type warning.
  return reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetThreadDescription")));
}

}  // namespace

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) {
    return;
  }
  static const SetThreadDescriptionFunction set_thread_description = LookUpSetThreadDescription();
  if (set_thread_description == nullptr) {
    return;
  }
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (length <= 0) {
    return;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');  // Includes the terminator.
  if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), length) <= 0) {
    return;
  }
  static_cast<void>(set_thread_description(::GetCurrentThread(), wide.c_str()));
}

}  // namespace platform
