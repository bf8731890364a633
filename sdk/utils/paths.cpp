// The SDK root folder and the folders where dependent libraries are searched.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "utils.h"
#include "utils_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

namespace {

using namespace utils_internal;

// Any address inside this library identifies the module that holds it.
const char g_module_anchor = 0;

std::wstring LibraryFolder() {
  std::wstring file;
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&g_module_anchor), &module)) {
    return std::wstring();
  }
  // Grown until the name fits (long paths can exceed MAX_PATH).
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    file.assign(size, L'\0');
    const DWORD length = GetModuleFileNameW(module, file.data(), size);
    if (length == 0) return std::wstring();
    if (length < size) {
      file.resize(length);
      break;
    }
    file.clear();
  }
#else
  Dl_info info{};
  if (dladdr(&g_module_anchor, &info) == 0 || info.dli_fname == nullptr) return std::wstring();
  // The loader may report the name as it was asked for (possibly relative).
  char resolved[PATH_MAX];
  const char* name = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  file = Utf8ToWide(name);
#endif
  const size_t separator = file.find_last_of(L"/\\");
  if (separator == std::wstring::npos) return std::wstring();
  // Keep the separator of a file right under the root ("/lib.so" -> "/").
  const bool is_root = separator == 0 || (separator == 2 && file[1] == L':');
  return file.substr(0, is_root ? separator + 1 : separator);
}

std::wstring RootFolder() {
  if (std::optional<std::wstring> from_environment = GetEnvironmentValue("ORVANE_ROOT_PATH")) {
    return *from_environment;
  }
  return LibraryFolder();
}

// ---------------------------------------------------------------------------
// Search paths
// ---------------------------------------------------------------------------

#if defined(_WIN32)
// Looked up at run time: AddDllDirectory is missing from old systems and
// from headers that target them. DLL_DIRECTORY_COOKIE is a pointer.
using AddDllDirectoryFunction = void*(WINAPI*)(const wchar_t*);
using RemoveDllDirectoryFunction = BOOL(WINAPI*)(void*);

template <typename Function>
Function Kernel32Function(const char* name) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  // Through void (*)(), the one function type any other converts to quietly.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name)));
}
#endif

struct SearchFolder {
  std::wstring folder;
#if defined(_WIN32)
  void* os_cookie = nullptr;  // DLL_DIRECTORY_COOKIE
#endif
};

struct SearchFolders {
  std::mutex mutex;
  std::map<int32_t, SearchFolder> entries;
  int32_t next_cookie = 1;
};

SearchFolders& Paths() {
  static SearchFolders* const paths = new SearchFolders();
  return *paths;
}

// A cookie > 0 not in use. Called with the mutex held.
int32_t NewCookie(SearchFolders& paths) {
  for (;;) {
    const int32_t cookie = paths.next_cookie;
    paths.next_cookie = cookie == INT32_MAX ? 1 : cookie + 1;
    if (paths.entries.find(cookie) == paths.entries.end()) return cookie;
  }
}

}  // namespace

namespace {
std::mutex g_root_writer_mutex;
RootPathWriter g_root_writer = nullptr;
void* g_root_writer_data = nullptr;
}  // namespace

void SetRootPathWriterForTesting(RootPathWriter writer, void* user_data) {
  try {
    std::lock_guard<std::mutex> lock(g_root_writer_mutex);
    g_root_writer = writer;
    g_root_writer_data = user_data;
  } catch (...) {
  }
}

uint32_t OSGetOrvaneRootPathW(wchar_t* buffer, uint32_t capacity) {
  try {
    RootPathWriter writer = nullptr;
    void* writer_data = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_root_writer_mutex);
      writer = g_root_writer;
      writer_data = g_root_writer_data;
    }
    if (writer != nullptr) return writer(buffer, capacity, writer_data);
    const std::wstring root = RootFolder();
    // As the system's calls that fill a caller's buffer with a path
    // (GetCurrentDirectoryW, GetEnvironmentVariableW): a folder that does not
    // fit with its terminator is not cut down to another folder's name.
    if (root.size() >= UINT32_MAX) {
      if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
      return UINT32_MAX;
    }
    const auto length = static_cast<uint32_t>(root.size());
    if (buffer == nullptr || capacity <= length) {
      if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
      return length + 1;
    }
    std::memcpy(buffer, root.data(), root.size() * sizeof(wchar_t));
    buffer[length] = L'\0';
    return length;
  } catch (...) {
    if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
    return 0;
  }
}

int32_t AddSearchPath(const wchar_t* folder) {
  try {
    if (folder == nullptr || *folder == L'\0') return 0;
    SearchFolder entry;
    entry.folder = folder;
#if defined(_WIN32)
    // Used by LoadLibraryExW with LOAD_LIBRARY_SEARCH_USER_DIRS (or after
    // SetDefaultDllDirectories); needs an absolute folder.
    static const auto add = Kernel32Function<AddDllDirectoryFunction>("AddDllDirectory");
    if (add == nullptr) return 0;
    entry.os_cookie = add(folder);
    if (entry.os_cookie == nullptr) return 0;
#else
    // The dynamic loader cannot be given a new dependency folder at run time
    // (LD_LIBRARY_PATH is read once at startup), so the folder is only
    // recorded: libraries that need their neighbours carry an $ORIGIN run
    // path instead.
#endif
    SearchFolders& paths = Paths();
    try {
      std::lock_guard<std::mutex> lock(paths.mutex);
      const int32_t cookie = NewCookie(paths);
      paths.entries.emplace(cookie, std::move(entry));
      return cookie;
    } catch (...) {
#if defined(_WIN32)
      static const auto remove = Kernel32Function<RemoveDllDirectoryFunction>("RemoveDllDirectory");
      if (remove != nullptr) remove(entry.os_cookie);
#endif
      return 0;
    }
  } catch (...) {
    return 0;
  }
}

void RemoveSearchPath(int32_t cookie) {
  try {
    SearchFolder entry;
    {
      SearchFolders& paths = Paths();
      std::lock_guard<std::mutex> lock(paths.mutex);
      const auto found = paths.entries.find(cookie);
      if (found == paths.entries.end()) return;
      entry = std::move(found->second);
      paths.entries.erase(found);
    }
#if defined(_WIN32)
    static const auto remove = Kernel32Function<RemoveDllDirectoryFunction>("RemoveDllDirectory");
    if (remove != nullptr) remove(entry.os_cookie);
#endif
  } catch (...) {
  }
}

size_t GetSearchPathCountForTesting() {
  try {
    SearchFolders& paths = Paths();
    std::lock_guard<std::mutex> lock(paths.mutex);
    return paths.entries.size();
  } catch (...) {
    return 0;
  }
}
