// A tiny shared library for the native library tests: one exported function.
#if defined(_WIN32)
#define PLATFORM_TEST_EXPORT __declspec(dllexport)
#else
#define PLATFORM_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PLATFORM_TEST_EXPORT int PlatformTestAnswer() { return 42; }
