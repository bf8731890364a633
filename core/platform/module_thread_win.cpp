// Windows module threads: a reference taken with GetModuleHandleExW and
// dropped by FreeLibraryAndExitThread, which does not return.
#include <windows.h>

#include <new>

#include "platform/module_thread.h"

namespace platform {
namespace {

struct Start {
  void (*body)(void*);
  void* context;
  HMODULE module;
};

DWORD WINAPI Run(LPVOID raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.body(start.context);
  ::FreeLibraryAndExitThread(start.module, 0);
}

}  // namespace

bool StartModuleThread(void (*body)(void* context), void* context) {
  HMODULE module = nullptr;
  // Counts a reference, as LoadLibrary would, to the module holding Run.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&Run)), &module)) {
    return false;
  }
  auto* start = new (std::nothrow) Start{body, context, module};
  HANDLE thread = start != nullptr ? ::CreateThread(nullptr, 0, &Run, start, 0, nullptr) : nullptr;
  if (thread == nullptr) {
    delete start;
    ::FreeLibrary(module);
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

}  // namespace platform
