// Loading the fake cloud library in a test, through the same native-library
// seam the plug-in uses. Header-only: a test that includes it links
// veldra_platform and veldra_fake_cloud_paths (which gives the folders).
//
// The plug-in and the test load the same file by the same absolute path, so
// the OS hands both the same library, and the control seen here is the one
// the plug-in's cloud objects record into.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "fake_veldra_control.h"
#include "platform/native_library.h"
#include "veldra_interfaces.h"
#if defined(_WIN32)
#include "utils.h"
#endif

namespace fakes {

// A UTF-8 text as a wide string (UTF-16 where wchar_t has 16 bits).
inline std::wstring WidenUtf8(const std::string& text) {
  std::wstring wide;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code = byte;
    size_t length = 1;
    if (byte >= 0xf0) {
      code = byte & 0x07u;
      length = 4;
    } else if (byte >= 0xe0) {
      code = byte & 0x0fu;
      length = 3;
    } else if (byte >= 0xc0) {
      code = byte & 0x1fu;
      length = 2;
    }
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    i += length;
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xd800 + (code >> 10));
      wide += static_cast<wchar_t>(0xdc00 + (code & 0x3ff));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  }
  return wide;
}

#if defined(VELDRA_TEST_SDK_ROOT)
// The folder with the fake cloud library and its dependency.
inline std::wstring FakeSdkRoot() { return WidenUtf8(VELDRA_TEST_SDK_ROOT); }
// The folder with the build that lacks CreateVeldraInstance.
inline std::wstring FakeSdkRootWithoutCreate() { return WidenUtf8(VELDRA_TEST_SDK_ROOT_NOEXPORT); }
// An existing folder without any library.
inline std::wstring EmptySdkRoot() { return WidenUtf8(VELDRA_TEST_EMPTY_ROOT); }
#endif

// `<root>/<platform name of sdk_veldra>`
inline std::wstring CloudLibraryPath(const std::wstring& root) {
  return root + L"/" + platform::NativeLibraryFileName(L"sdk_veldra");
}

// std::this_thread::get_id of the test's own module, for the library's
// records (FakeVeldraControl::SetThreadIdSource).
inline std::thread::id TestThreadId() { return std::this_thread::get_id(); }

// Keeps the fake cloud library of a folder loaded while it lives and gives
// its control, reset on load and again before unloading.
class FakeVeldraLibrary {
 public:
  explicit FakeVeldraLibrary(const std::wstring& root) {
#if defined(_WIN32)
    // As the plug-in's loader does: the library's dependency lies beside it,
    // in a folder that Windows searches only once it is added.
    const int32_t search_path = AddSearchPath(root.c_str());
#endif
    library_ = platform::LoadNativeLibrary(CloudLibraryPath(root), &error_);
#if defined(_WIN32)
    RemoveSearchPath(search_path);
#endif
    if (!library_) return;
    get_control_ = reinterpret_cast<FakeVeldraGetControlFunction>(
        platform::GetFunctionPointer(library_, kFakeVeldraGetControlName, &error_));
    create_ = reinterpret_cast<CreateVeldraInstanceFunction>(
        platform::GetFunctionPointer(library_, kCreateVeldraInstanceName, nullptr));
    if (get_control_) control_ = get_control_();
    if (control_) control_->SetThreadIdSource(&TestThreadId);
    if (control_) control_->Reset();
  }
  ~FakeVeldraLibrary() {
    if (control_) control_->Reset();
    platform::UnloadNativeLibrary(library_);
  }
  FakeVeldraLibrary(const FakeVeldraLibrary&) = delete;
  FakeVeldraLibrary& operator=(const FakeVeldraLibrary&) = delete;

  platform::NativeLibrary handle() const { return library_; }
  // Why loading or resolving the control failed; empty otherwise.
  const std::string& error() const { return error_; }
  // Null when the library or its control could not be had.
  fake_veldra::FakeVeldraControl* control() const { return control_; }
  // Null in the build without the entry point.
  CreateVeldraInstanceFunction create() const { return create_; }

 private:
  platform::NativeLibrary library_ = nullptr;
  std::string error_;
  FakeVeldraGetControlFunction get_control_ = nullptr;
  CreateVeldraInstanceFunction create_ = nullptr;
  fake_veldra::FakeVeldraControl* control_ = nullptr;
};

}  // namespace fakes
