#include "veldra_sdk/veldra_sdk.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/native_library.h"
#include "utils.h"
#include "veldra_log.h"

namespace {

constexpr uint32_t kRootPathCapacity = 512;
constexpr wchar_t kSdkLibraryBaseName[] = L"sdk_veldra";

// The loading seam's texts are UTF-8 and hold paths. They are logged wide:
// the utility library widens narrow text by its code page, which is not
// UTF-8. Malformed bytes become U+FFFD.
std::wstring WidenUtf8(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      code = 0xFFFD;
      i += 1;
    } else {
      i += length;
    }
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
  }
  return wide;
}

// A folder added with AddSearchPath, removed again by Remove() or, should
// anything throw before that, when the guard goes out of scope.
class ScopedSearchPath {
 public:
  explicit ScopedSearchPath(const wchar_t* folder) : cookie_(AddSearchPath(folder)) {}
  ~ScopedSearchPath() { Remove(); }
  ScopedSearchPath(const ScopedSearchPath&) = delete;
  ScopedSearchPath& operator=(const ScopedSearchPath&) = delete;

  void Remove() {
    if (!removed_) {
      removed_ = true;
      RemoveSearchPath(cookie_);  // also for a cookie of 0: a no-op then
    }
  }

 private:
  int32_t cookie_ = 0;
  bool removed_ = false;
};

}  // namespace

VeldraSdkApi* VeldraSdk::GetApi() { return api_ ? api_.get() : nullptr; }

bool VeldraSdk::Init() {
  VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelInfo, "VeldraSdk::Init",
             L"Load and Init veldra sdk.");
  return InitDll();
}

bool VeldraSdk::Uninit() {
  VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelInfo, "VeldraSdk::Uninit",
             L"UnInit veldra sdk.");
  UnInitDll();
  return true;
}

// Loads <root>/<library file> and resolves its entry point. Lines written on
// failure, in order: at most one line of our own with the loader's reason
// (an unusable root folder, or the seam's text for a failed load or lookup),
// then "Load veldra sdk dll or some interface invalid.", then "Unload veldra
// sdk dll." when a library had been loaded.
bool VeldraSdk::InitDll() {
  try {
    wchar_t root_buffer[kRootPathCapacity] = {};
    // The root folder is judged by what the buffer holds; the call's result
    // (by the utility library's header, the length written or the capacity a
    // folder that does not fit needs) only words the refusal of an empty
    // one. A folder without its terminator inside the buffer is not read
    // past the buffer's end.
    const uint32_t reported = OSGetOrvaneRootPathW(root_buffer, kRootPathCapacity);
    const wchar_t* const buffer_begin = root_buffer;
    const wchar_t* const buffer_end = buffer_begin + kRootPathCapacity;
    const wchar_t* const root_end = std::find(buffer_begin, buffer_end, L'\0');
    const bool terminated = root_end != buffer_end;
    const std::wstring root = terminated ? std::wstring(buffer_begin, root_end) : std::wstring();

    // A record loaded earlier is given up, not unloaded.
    api_.reset();

    // An empty or relative root would put the library at the top of the file
    // system (or the drive), or at a place that depends on the working folder;
    // a folder that fills the buffer may have been cut off there, and then
    // names another folder. None of them is looked at.
    if (!terminated) {
      VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
                 L"Veldra sdk root folder fills its %u characters without a terminator: not loading.",
                 static_cast<unsigned>(kRootPathCapacity));
    } else if (root.size() + 1 == kRootPathCapacity) {
      VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
                 L"Veldra sdk root folder fills its %u characters and may be cut off: not loading.",
                 static_cast<unsigned>(kRootPathCapacity));
    } else if (root.empty() && reported >= kRootPathCapacity) {
      VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
                 L"Veldra sdk root folder does not fit in its %u characters (%u needed): not loading.",
                 static_cast<unsigned>(kRootPathCapacity), static_cast<unsigned>(reported));
    } else if (!platform::IsAbsolutePath(root)) {
      VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
                 L"Veldra sdk root folder '%ls' is not usable (empty or not absolute): not loading.",
                 root.c_str());
    } else {
      const std::wstring path =
          root + L"/" + platform::NativeLibraryFileName(kSdkLibraryBaseName);

      // Lets the cloud library's own dependencies be found in the root folder
      // while it loads (Windows). On Linux this cannot change where dlopen
      // looks for dependencies: the cloud libraries carry an $ORIGIN run path
      // instead.
      ScopedSearchPath search_path(root.c_str());

      api_ = std::make_shared<VeldraSdkApi>();
      std::string error;
      api_->module = platform::LoadNativeLibrary(path, &error);
      search_path.Remove();  // whether or not the load succeeded

      if (api_->module == nullptr) {
        VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
                   L"Load library '%ls' failed: %ls.", path.c_str(), WidenUtf8(error).c_str());
      } else {
        api_->create = reinterpret_cast<CreateVeldraInstanceFunction>(
            platform::GetFunctionPointer(api_->module, kCreateVeldraInstanceName, &error));
        if (api_->create != nullptr) {
          return true;
        }
        VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
                   L"Resolve '%hs' in library '%ls' failed: %ls.", kCreateVeldraInstanceName,
                   path.c_str(), WidenUtf8(error).c_str());
      }
    }
  } catch (const std::exception& e) {
    VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
               L"Load veldra sdk failed: %hs.", e.what());
  } catch (...) {
    VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
               L"Load veldra sdk failed: unknown exception.");
  }

  VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelError, "VeldraSdk::InitDll",
             L"Load veldra sdk dll or some interface invalid.");
  UnInitDll();
  return false;
}

bool VeldraSdk::UnInitDll() {
  if (api_ && api_->module != nullptr) {
    VELDRA_LOG(veldra_log::kSourceSdk, veldra_log::kLevelInfo, "VeldraSdk::UnInitDll",
               L"Unload veldra sdk dll.");
    platform::UnloadNativeLibrary(api_->module);
    api_->module = nullptr;
    api_->create = nullptr;
  }
  api_.reset();
  return true;
}
