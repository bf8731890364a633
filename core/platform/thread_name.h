// Naming threads so that debuggers, profilers and crash reports show them.
#ifndef VELDRA_CORE_PLATFORM_THREAD_NAME_H_
#define VELDRA_CORE_PLATFORM_THREAD_NAME_H_

namespace platform {

// Names the calling thread after the UTF-8 string `name`, as far as the OS
// allows; nullptr is a no-op. Best effort: failures are ignored.
//
// Linux keeps 15 bytes at most, so a longer name is cut there, at a character
// boundary. Windows needs SetThreadDescription (Windows 10 1607 and later);
// on older versions and on other systems nothing happens.
void SetCurrentThreadName(const char* name);

}  // namespace platform

#endif  // VELDRA_CORE_PLATFORM_THREAD_NAME_H_
