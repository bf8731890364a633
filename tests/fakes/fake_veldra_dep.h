// The fake cloud library's own dependency: a second shared library in the
// same folder, found through the library's run path ($ORIGIN) on Linux and
// through the folder's search path on Windows.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(FAKE_VELDRA_DEP_IMPLEMENTATION)
#define FAKE_VELDRA_DEP_API __declspec(dllexport)
#else
#define FAKE_VELDRA_DEP_API __declspec(dllimport)
#endif
#else
#define FAKE_VELDRA_DEP_API __attribute__((visibility("default")))
#endif

extern "C" FAKE_VELDRA_DEP_API int32_t FakeVeldraDependencyValue();
