// Log lines: formatted on the caller's thread, then delivered under one lock
// to the observer and to `<log folder>/orvane_sdk.log`.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <forward_list>
#include <mutex>
#include <string>
#include <utility>

#include "utils.h"
#include "utils_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>
#endif

namespace {

using namespace utils_internal;

constexpr wchar_t kLogFileName[] = L"orvane_sdk.log";
constexpr auto kReopenDelay = std::chrono::seconds(1);

struct LogState {
  // Serializes delivery: the observer call and the file write of one line
  // happen together, so every sink sees the same total order.
  std::mutex delivery_mutex;
  LogObserver observer = nullptr;
  void* observer_data = nullptr;
  std::FILE* file = nullptr;
  const wchar_t* file_folder = nullptr;  // folder `file` was opened in (or failed to open in)
  std::chrono::steady_clock::time_point last_failed_open;

  // Every folder ever chosen, never freed, so that a pointer returned by
  // GetLogFilePath stays valid after the folder changes.
  std::mutex folders_mutex;
  std::forward_list<std::wstring> folders;
  std::atomic<const wchar_t*> folder{nullptr};
};

// Never destroyed: threads may still log while the process exits.
LogState& State() {
  static LogState* const state = new LogState();
  return *state;
}

// True while this thread delivers a line (and so holds delivery_mutex): a
// nested WriteLog from the observer is dropped rather than deadlocking.
thread_local bool t_delivering = false;

std::wstring DefaultFolder() {
  if (auto from_environment = GetEnvironmentValue("ORVANE_LOG_PATH");
      from_environment && !from_environment->empty()) {
    return *from_environment;
  }
  std::wstring temp;
#if defined(_WIN32)
  const DWORD needed = GetTempPathW(0, nullptr);
  if (needed > 0) {
    temp.resize(needed);
    const DWORD written = GetTempPathW(needed, temp.data());
    temp.resize(written < needed ? written : 0);
  }
  if (temp.empty()) temp = L".";
#else
  if (auto tmpdir = GetEnvironmentValue("TMPDIR"); tmpdir && !tmpdir->empty()) {
    temp = *tmpdir;
  } else {
    temp = L"/tmp";
  }
#endif
  while (temp.size() > 1 && (temp.back() == L'/' || temp.back() == kPathSeparator)) temp.pop_back();
  return JoinPath(temp, L"orvane-logs");
}

const wchar_t* Intern(LogState& state, std::wstring folder) {
  std::lock_guard<std::mutex> lock(state.folders_mutex);
  for (const std::wstring& known : state.folders) {
    if (known == folder) return known.c_str();
  }
  state.folders.push_front(std::move(folder));
  return state.folders.front().c_str();
}

const wchar_t* CurrentFolder(LogState& state) {
  const wchar_t* folder = state.folder.load(std::memory_order_acquire);
  if (folder != nullptr) return folder;
  const wchar_t* chosen = Intern(state, DefaultFolder());
  const wchar_t* expected = nullptr;
  if (state.folder.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel)) return chosen;
  return expected;  // chosen meanwhile by another thread or by SetLogFilePath
}

std::FILE* OpenLogFile(const wchar_t* folder) {
  if (!CreateFolders(folder)) return nullptr;
  const std::wstring path = JoinPath(folder, kLogFileName);
#if defined(_WIN32)
  // 'N': not inherited by child processes.
  return _wfopen(path.c_str(), L"abN");
#else
  std::FILE* file = std::fopen(WideToUtf8(path).c_str(), "ab");
  if (file != nullptr) fcntl(fileno(file), F_SETFD, FD_CLOEXEC);
  return file;
#endif
}

// Called with delivery_mutex held.
void AppendToFile(LogState& state, const std::string& line) {
  const wchar_t* folder = CurrentFolder(state);
  if (state.file == nullptr || folder != state.file_folder) {
    const auto now = std::chrono::steady_clock::now();
    // After a failed open, try the same folder again only now and then.
    if (state.file == nullptr && folder == state.file_folder && now - state.last_failed_open < kReopenDelay) {
      return;
    }
    if (state.file != nullptr) std::fclose(state.file);
    state.file_folder = folder;
    state.file = OpenLogFile(folder);
    if (state.file == nullptr) {
      state.last_failed_open = now;
      return;
    }
  }
  // Errors (disk full, ...) are ignored: logging never fails the caller.
  std::fwrite(line.data(), 1, line.size(), state.file);
  std::fflush(state.file);
}

unsigned long long CurrentThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#elif defined(__linux__)
  thread_local const auto id = static_cast<unsigned long long>(syscall(SYS_gettid));
  return id;
#else
  return std::hash<std::thread::id>()(std::this_thread::get_id());
#endif
}

std::string LinePrefix(int level, unsigned long long thread_id, const char* source_file,
                       int source_line, const char* function_name) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char head[128];
  std::snprintf(head, sizeof(head), "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [%d] [%llu] ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(milliseconds), level, thread_id);
  std::string prefix = head;
  prefix += source_file;
  prefix += ':';
  prefix += std::to_string(source_line);
  prefix += ' ';
  prefix += function_name;
  prefix += ": ";
  return prefix;
}

void Deliver(int level, const char* source_file, int source_line, const char* function_name,
             const std::wstring& text) {
  const std::string utf8_text = WideToUtf8(text);
  const unsigned long long thread_id = CurrentThreadId();
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.delivery_mutex);
  struct DeliveringScope {
    DeliveringScope() { t_delivering = true; }
    ~DeliveringScope() { t_delivering = false; }
  } delivering;
  if (state.observer != nullptr) {
    const LogRecord record{level, source_file, source_line, function_name, text.c_str()};
    try {
      state.observer(&record, state.observer_data);
    } catch (...) {
      // An observer's failure must not fail the writer.
    }
  }
  std::string line = LinePrefix(level, thread_id, source_file, source_line, function_name);
  line += utf8_text;
  line += '\n';
  AppendToFile(state, line);
}

}  // namespace

void WriteLog(int level, const char* source_file, int source_line, const char* function_name,
              const wchar_t* format, ...) {
  if (t_delivering) return;  // called from the observer
  try {
    std::wstring text;
    va_list args;
    va_start(args, format);
    bool formatted = false;
    try {
      formatted = FormatWide(format, args, &text);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
    if (!formatted) {
      // Where the Microsoft runtime would call its invalid parameter handler
      // (by default the end of the process), the line says so instead.
      text = L"Invalid log format: ";
      text += format != nullptr ? format : L"(null)";
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    Deliver(level, source_file != nullptr ? source_file : "", source_line,
            function_name != nullptr ? function_name : "", text);
  } catch (...) {
    // Logging never fails the caller.
  }
}

void SetLogObserver(LogObserver observer, void* user_data) {
  try {
    LogState& state = State();
    if (t_delivering) {
      // Called from the observer: this thread already holds the lock.
      state.observer = observer;
      state.observer_data = user_data;
      return;
    }
    std::lock_guard<std::mutex> lock(state.delivery_mutex);
    state.observer = observer;
    state.observer_data = user_data;
  } catch (...) {
  }
}

const wchar_t* GetLogFilePath() {
  try {
    return CurrentFolder(State());
  } catch (...) {
    return L"";
  }
}

bool SetLogFilePath(const wchar_t* folder) {
  try {
    if (folder == nullptr || *folder == L'\0') return false;
    std::wstring chosen(folder);
    if (!CreateFolders(chosen)) return false;
    LogState& state = State();
    const wchar_t* interned = Intern(state, std::move(chosen));
    state.folder.store(interned, std::memory_order_release);
    if (!t_delivering) {
      // Close the old file now (rather than at the next line) so that the old
      // folder can be removed, also on Windows.
      std::lock_guard<std::mutex> lock(state.delivery_mutex);
      if (state.file != nullptr && state.file_folder != interned) {
        std::fclose(state.file);
        state.file = nullptr;
        state.file_folder = nullptr;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}
