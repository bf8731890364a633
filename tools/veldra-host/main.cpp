// veldra-host: a demo host. It loads the plug-in library by path as the host
// does, gives it real host objects (an H.264 encoder, a virtual camera that
// writes a Y4M file, an applet item, statistics, a notification sink), runs
// one job with a camera against the cloud library in the SDK root folder and
// shows what came of it. See --help.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "console.h"
#include "demo_job.h"
#include "interruption.h"
#include "options.h"
#include "platform/native_library.h"
#include "utils.h"
#include "veldra_service.h"

namespace fs = std::filesystem;
using veldra_host::PathFromUtf8;
using veldra_host::PathToUtf8;
using veldra_host::Printable;
using veldra_host::PrintErrorLine;
using veldra_host::PrintLine;

namespace {

constexpr wchar_t kPluginBaseName[] = L"service-veldra";
constexpr wchar_t kCloudLibraryBaseName[] = L"sdk_veldra";

// The folder of this program, or empty when it cannot be told.
fs::path ExecutableFolder() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return {};
  return fs::path(std::wstring(buffer, length)).parent_path();
#else
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
#endif
}

fs::path LibraryFile(const fs::path& folder, const wchar_t* base) {
  return folder / PathFromUtf8(veldra_host::WideToUtf8(platform::NativeLibraryFileName(base)));
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Installed: <prefix>/bin/veldra-host beside <prefix>/plugins and
// <prefix>/sdk. Else beside this program, else the one built with it.
fs::path DefaultPlugin() {
  const fs::path folder = ExecutableFolder();
  if (!folder.empty()) {
    for (const fs::path& candidate : {LibraryFile(folder.parent_path() / "plugins", kPluginBaseName),
                                      LibraryFile(folder, kPluginBaseName)}) {
      if (IsFile(candidate)) return candidate;
    }
  }
#if defined(VELDRA_HOST_DEFAULT_PLUGIN)
  return PathFromUtf8(VELDRA_HOST_DEFAULT_PLUGIN);
#else
  return {};
#endif
}

std::optional<fs::path> DefaultSdkRoot() {
  const fs::path folder = ExecutableFolder();
  if (!folder.empty()) {
    const fs::path installed = folder.parent_path() / "sdk";
    if (IsFile(LibraryFile(installed, kCloudLibraryBaseName))) return installed;
  }
#if defined(VELDRA_HOST_DEFAULT_SDK_ROOT)
  return PathFromUtf8(VELDRA_HOST_DEFAULT_SDK_ROOT);
#else
  return std::nullopt;
#endif
}

bool SetRootPathVariable(const fs::path& folder) {
#if defined(_WIN32)
  return _wputenv_s(L"ORVANE_ROOT_PATH", folder.wstring().c_str()) == 0;
#else
  return setenv("ORVANE_ROOT_PATH", folder.c_str(), 1) == 0;
#endif
}

const char* LevelName(int level) {
  if (level >= 40000) return "ERROR";
  if (level >= 30000) return "WARN";
  if (level >= 20000) return "INFO";
  return "DEBUG";
}

// Prints each log line as it is written, on the writer's thread.
void PrintLogRecord(const LogRecord* record, void* /*user_data*/) {
  PrintLine("log %-5s %s: %s", LevelName(record->level),
            record->function_name != nullptr ? record->function_name : "",
            veldra_host::WideToUtf8(record->text).c_str());
}

int Main(int argc, char** argv, veldra_host::Interruption* interruption) {
  veldra_host::DemoOptions options;
  std::string error;
  if (!veldra_host::ParseDemoOptions(argc, argv, &options, &error)) {
    PrintErrorLine("veldra-host: %s", error.c_str());
    PrintErrorLine("veldra-host: see 'veldra-host --help'");
    return veldra_host::kExitUsage;
  }
  if (options.help) {
    std::fputs(veldra_host::DemoUsage().c_str(), stdout);
    return veldra_host::kExitOk;
  }

  // The plug-in and the cloud library are loaded (and the input and the
  // results' folder checked, in RunDemo) before anything is written.
  std::error_code fs_error;
  fs::path plugin = options.plugin ? *options.plugin : DefaultPlugin();
  if (plugin.empty()) {
    PrintErrorLine("veldra-host: no plug-in library known: pass --plugin PATH");
    return veldra_host::kExitUsage;
  }
  const int bad_install = options.plugin ? veldra_host::kExitUsage : veldra_host::kExitFailed;
  const std::string shown_plugin = Printable(PathToUtf8(plugin));
  plugin = fs::absolute(plugin, fs_error);
  if (fs_error || !fs::is_regular_file(plugin, fs_error)) {
    PrintErrorLine("veldra-host: --plugin '%s': not found, or not a file", shown_plugin.c_str());
    return bad_install;
  }
  PrintLine("host: loading plug-in '%s'", Printable(PathToUtf8(plugin)).c_str());
  platform::NativeLibrary library = platform::LoadNativeLibrary(plugin.wstring(), &error);
  if (library == nullptr) {
    PrintErrorLine("veldra-host: --plugin '%s': will not load: %s", shown_plugin.c_str(), Printable(error).c_str());
    return bad_install;
  }
  struct Unload {
    platform::NativeLibrary library;
    ~Unload() {
      platform::UnloadNativeLibrary(library);
      PrintLine("host: plug-in unloaded");
    }
  } unload{library};
  auto get_live_service = reinterpret_cast<GetLiveServiceFunction>(
      platform::GetFunctionPointer(library, kGetLiveServiceName, &error));
  if (get_live_service == nullptr) {
    PrintErrorLine("veldra-host: --plugin '%s': not a Veldra plug-in: %s", shown_plugin.c_str(),
                   Printable(error).c_str());
    return bad_install;
  }

  const std::optional<fs::path> sdk_root = options.sdk_root ? options.sdk_root : DefaultSdkRoot();
  if (sdk_root) {
    const int bad_root = options.sdk_root ? veldra_host::kExitUsage : veldra_host::kExitFailed;
    const std::string shown_root = Printable(PathToUtf8(*sdk_root));
    // The loader accepts only an absolute root folder.
    const fs::path root = fs::absolute(*sdk_root, fs_error);
    if (fs_error || !fs::is_directory(root, fs_error)) {
      PrintErrorLine("veldra-host: --sdk-root '%s': no such folder", shown_root.c_str());
      return bad_root;
    }
    // The plug-in loads the cloud library from there when the job starts; a
    // trial load now says why it would fail.
    const fs::path cloud = LibraryFile(root, kCloudLibraryBaseName);
    platform::NativeLibrary cloud_library = platform::LoadNativeLibrary(cloud.wstring(), &error);
    if (cloud_library == nullptr) {
      PrintErrorLine("veldra-host: --sdk-root '%s': no usable cloud library: %s", shown_root.c_str(),
                     Printable(error).c_str());
      return bad_root;
    }
    const bool has_entry = platform::GetFunctionPointer(cloud_library, "CreateVeldraInstance", &error) != nullptr;
    platform::UnloadNativeLibrary(cloud_library);
    if (!has_entry) {
      PrintErrorLine("veldra-host: --sdk-root '%s': %s is not a cloud library: it has no CreateVeldraInstance",
                     shown_root.c_str(), Printable(PathToUtf8(cloud.filename())).c_str());
      return bad_root;
    }
    if (!SetRootPathVariable(root)) {
      PrintErrorLine("veldra-host: cannot set ORVANE_ROOT_PATH");
      return veldra_host::kExitFailed;
    }
    PrintLine("host: ORVANE_ROOT_PATH=%s", Printable(PathToUtf8(root)).c_str());
  } else {
    const char* current = std::getenv("ORVANE_ROOT_PATH");
    PrintLine("host: ORVANE_ROOT_PATH %s%s", current != nullptr ? "=" : "not set",
              current != nullptr ? Printable(current).c_str() : "");
  }

  SetLogObserver(&PrintLogRecord, nullptr);
  const int status = veldra_host::RunDemo(options, get_live_service, interruption);
  SetLogObserver(nullptr, nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread: every thread after it leaves the signals to
  // the one that waits for them.
  veldra_host::Interruption interruption;
  interruption.Start();
  try {
    return Main(argc, argv, &interruption);
  } catch (const std::exception& e) {
    SetLogObserver(nullptr, nullptr);
    PrintErrorLine("veldra-host: %s", e.what());
  } catch (...) {
    SetLogObserver(nullptr, nullptr);
    PrintErrorLine("veldra-host: unexpected failure");
  }
  return veldra_host::kExitFailed;
}
