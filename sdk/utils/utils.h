// Orvane SDK utility library: logging, a single-thread task pumper, rate
// calculators on a startup clock, a fast copy, the SDK root folder and the
// DLL search paths. Every function is callable from any thread and never lets
// an exception leave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#if defined(_WIN32)
#if defined(UTILS_IMPLEMENTATION)
#define UTILS_API __declspec(dllexport)
#else
#define UTILS_API __declspec(dllimport)
#endif
#else
#define UTILS_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------

// Formats a wide printf-style line and delivers it, first to the installed
// observer and then to `<log folder>/orvane_sdk.log` (UTF-8, one line each,
// with a timestamp, the level, the thread id, source:line and the function).
// The format is read by the Microsoft runtime's rules for wide formats, on
// every platform:
//   flags "-+ #0", width and precision (digits or '*'), length modifiers
//   hh h l ll z j t L and Microsoft's I64 I32 I w; conversions
//   d i u o x X c s S Z p f F e E g G a A, and %%.
//   %s, %ls, %lS, %ws and %wS take a `const wchar_t*`; %hs, %hS and %S a
//   narrow `const char*` (a null string prints "(null)"). %c, %lc, %lC, %wc
//   and %wC take a wide char; %hc, %hC and %C a narrow char. Narrow text is
//   widened a byte at a time as the runtime's "C" locale does: each byte
//   becomes the character of its value, so UTF-8 is not decoded. %Z takes an
//   ANSI_STRING (%wZ a UNICODE_STRING). %I64d takes an int64_t, %I32d an
//   int32_t. %p prints upper-case hex digits, two per pointer byte. A '0'
//   flag pads strings and characters with zeros too.
// A format the runtime refuses (an unknown conversion, %n, a '%' after flags
// or a width such as "%5%", a format ending inside a conversion) is not
// formatted: the line reads "Invalid log format: " and the format, and no
// argument is read. Trailing line breaks are dropped. Lines are delivered under one
// lock: they never interleave and the observer and the file see them in the
// same order. Failing to open or write the file is ignored.
UTILS_API void WriteLog(int level, const char* source_file, int source_line,
                        const char* function_name, const wchar_t* format, ...);

// One delivered line. Every pointer is valid only during the observer call;
// `text` is never null and carries no trailing line break.
struct LogRecord {
  int level;
  const char* source_file;
  int source_line;
  const char* function_name;
  const wchar_t* text;
};

// Called synchronously on the writer's thread with the log lock held. It must
// return quickly and must not call WriteLog (such a nested line is dropped)
// nor wait for another thread that logs.
using LogObserver = void (*)(const LogRecord* record, void* user_data);

// Installs the one observer (nullptr removes it). When this returns, no call
// to the previous observer is in progress any more.
UTILS_API void SetLogObserver(LogObserver observer, void* user_data);

// The log folder: ORVANE_LOG_PATH when set and not empty, else
// `<temp dir>/orvane-logs`, unless SetLogFilePath chose another. The pointer
// is never null and stays valid for the life of the process, also after the
// folder is changed.
UTILS_API const wchar_t* GetLogFilePath();

// Chooses another log folder, creating it (and its parents) when missing.
// Returns false, and keeps the current folder, for a null or empty name or a
// folder that cannot be created.
UTILS_API bool SetLogFilePath(const wchar_t* folder);

// ---------------------------------------------------------------------------
// Task pumper: one thread that runs posted tasks once each, in posting order
// ---------------------------------------------------------------------------

struct TaskPumper;
using TaskPumperHandle = TaskPumper*;
using Task = std::function<void()>;

// A new pumper, not started yet (tasks may already be posted). nullptr on
// failure.
UTILS_API TaskPumperHandle CreateTaskPumper();

// Starts the pumper's thread. False for null, or when already started or
// stopped.
UTILS_API bool StartTaskPumper(TaskPumperHandle pumper);

// Stops accepting tasks, lets the running task finish, joins the thread and
// releases the pending tasks without running them. Idempotent. Must not be
// called on the pumper's own thread (from one of its tasks), which it would
// have to join: such a call is refused, logged as an error and counted (see
// GetTaskPumperMisuseCountForTesting), and the pumper goes on.
UTILS_API void StopTaskPumper(TaskPumperHandle pumper);

// Stops the pumper if needed and frees it. Null is a no-op. Like
// StopTaskPumper, refused on the pumper's own thread.
UTILS_API void DestroyTaskPumper(TaskPumperHandle pumper);

// Queues `task` to run once on the pumper's thread after every task posted
// before it, and returns true. Returns false and releases the task at once
// for a null, stopped or destroyed pumper (the last is also misuse, see
// below), or a null or empty task. Never waits for a running task. A task
// that throws is logged and the pumper goes on.
UTILS_API bool PostTaskNow(TaskPumperHandle pumper, std::shared_ptr<Task> task);

// Calls of the pumper functions that a real implementation would not
// survive, refused here and logged at level 40000: a stop or a destruction
// from the pumper's own thread, a post to a destroyed pumper. Counted since
// the process started, for tests to fail on.
UTILS_API uint64_t GetTaskPumperMisuseCountForTesting();

// ---------------------------------------------------------------------------
// Rate calculators and clock
// ---------------------------------------------------------------------------

// Counts one event. A zero `*time_ms` starts a window (returns false). Once a
// window is at least 1000 ms old, stores the events per second in `*result`,
// starts the next window and returns true. False for a null pointer.
UTILS_API bool FpsCalc(uint32_t* counter, int64_t* time_ms, double* result);

// Counts one sample whose duration the caller already added to
// `*accumulated_ms`. Once the window is at least 1000 ms old, stores the mean
// duration in `*result`, clears counter and accumulator, starts the next
// window and returns true. A zero `*time_ms` starts the window. False for a
// null pointer.
UTILS_API bool PerTimeCalc(uint32_t* counter, int64_t* accumulated_ms, int64_t* time_ms,
                           double* result);

// Monotonic milliseconds since the library was loaded, or the testing clock's
// value while one is installed.
UTILS_API int64_t GetStartupElapsedTimeMilliSecond();

using StartupClock = int64_t (*)(void* user_data);

// Replaces the startup clock (nullptr restores the real one). The clock is
// called on the caller's thread, outside any lock of the library.
UTILS_API void SetStartupClockForTesting(StartupClock clock, void* user_data);

// ---------------------------------------------------------------------------
// Memory, root folder, search paths
// ---------------------------------------------------------------------------

// memcpy that accepts a zero size with null pointers. Returns destination.
UTILS_API void* FastMemCpy(void* destination, const void* source, size_t size);

// The SDK root folder: ORVANE_ROOT_PATH when set (even when empty), else the
// folder holding this library, without a trailing separator. When the folder
// and its terminating zero fit in `capacity` characters, writes them and
// returns the folder's length. Otherwise writes only a terminating zero (an
// empty string; nothing for a null buffer or a zero capacity) and returns
// the capacity needed, terminator included. A result below `capacity` means
// the folder was written.
UTILS_API uint32_t OSGetOrvaneRootPathW(wchar_t* buffer, uint32_t capacity);

// Takes the place of OSGetOrvaneRootPathW while installed (nullptr restores
// it): the writer is given the caller's buffer and capacity, and what it
// returns is returned. Lets a test hand the caller any buffer contents, one
// without a terminator too, and any result.
using RootPathWriter = uint32_t (*)(wchar_t* buffer, uint32_t capacity, void* user_data);
UTILS_API void SetRootPathWriterForTesting(RootPathWriter writer, void* user_data);

// Adds a folder where dependent libraries are searched. Returns a cookie > 0
// for RemoveSearchPath, or 0 on failure or for a null or empty folder.
UTILS_API int32_t AddSearchPath(const wchar_t* folder);

// Removes a folder added by AddSearchPath. An unknown cookie is a no-op.
UTILS_API void RemoveSearchPath(int32_t cookie);

// The number of folders currently added.
UTILS_API size_t GetSearchPathCountForTesting();
