// A DLL for msvc_runtime_test.cpp: its C++ statics, its atexit function and
// its thread_local object report to the test program, so the test sees the
// start-up code of cmake/msvc-runtime set a module up and tear it down.
#include <cstdlib>

#define MSVC_RUNTIME_LIBRARY_EXPORT extern "C" __declspec(dllexport)

namespace {

using Report = void (*)(const char* event);
Report report = nullptr;
int constructed_statics = 0;

void Tell(const char* event) {
  if (report != nullptr) report(event);
}

struct Static {
  Static() { ++constructed_statics; }
  ~Static() { Tell("static destroyed"); }
  Static(const Static&) = delete;
  Static& operator=(const Static&) = delete;
};
Static the_static;

struct PerThread {
  int value = 7;
  PerThread() = default;
  ~PerThread() { Tell("thread_local destroyed"); }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;
};
thread_local PerThread per_thread;

}  // namespace

// Sets the report function; returns how many statics were constructed
// before DllMain returned (1).
MSVC_RUNTIME_LIBRARY_EXPORT int RuntimeLibraryAttach(Report to) {
  report = to;
  std::atexit([] { Tell("atexit function ran"); });
  return constructed_statics;
}

// Touches the calling thread's thread_local object.
MSVC_RUNTIME_LIBRARY_EXPORT int RuntimeLibraryThreadValue() { return per_thread.value; }
