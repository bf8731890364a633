// veldra-host: loads the plug-in library by path as the host does, takes one
// controller through its start-up and ends everything again, printing each
// step and every log line as it comes.
//
//   veldra-host [--plugin PATH] [--sdk-root DIR] [--help]
//
// Exit status: 0 when the plug-in was loaded, used and released (whatever the
// controller's own results), 1 when it could not be loaded or used, 2 for bad
// options.
#include <cstdint>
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
#include "host_interfaces.h"
#include "host_objects.h"
#include "host_types.h"
#include "platform/native_library.h"
#include "service_interfaces.h"
#include "utils.h"
#include "veldra_service.h"

namespace fs = std::filesystem;
using veldra_host::PrintErrorLine;
using veldra_host::PrintLine;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The controller's arguments of Create: the owner and the item value.
constexpr int32_t kOwnerId = 1;
constexpr int32_t kItemValue = 100;
constexpr int32_t kVeldraControllerKind = 0;

constexpr char kUsage[] =
    "usage: veldra-host [--plugin PATH] [--sdk-root DIR] [--help]\n"
    "\n"
    "Loads the Veldra plug-in library as the host does, creates a controller,\n"
    "runs its Init and releases everything again.\n"
    "\n"
    "  --plugin PATH   the plug-in library (default: the one next to this\n"
    "                  program, else the one built with it)\n"
    "  --sdk-root DIR  the folder of the cloud library: sets ORVANE_ROOT_PATH\n"
    "                  for this process (default: the loopback cloud library's\n"
    "                  folder when one was built with this program, else the\n"
    "                  environment is left as it is)\n"
    "  --help          this text\n";

struct Options {
  std::optional<fs::path> plugin;
  std::optional<fs::path> sdk_root;
  bool help = false;
};

// Parses the arguments; on error prints why and returns false.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto take_value = [&](const char* name, std::optional<fs::path>* target) {
      const std::string prefix = std::string(name) + "=";
      std::string value;
      if (arg.rfind(prefix, 0) == 0) {
        value = arg.substr(prefix.size());
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        PrintErrorLine("veldra-host: %s needs a value", name);
        return false;
      }
      if (value.empty()) {
        PrintErrorLine("veldra-host: %s needs a value that is not empty", name);
        return false;
      }
      *target = fs::path(veldra_host::Utf8ToWide(value));
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--plugin" || arg.rfind("--plugin=", 0) == 0) {
      if (!take_value("--plugin", &options->plugin)) return false;
    } else if (arg == "--sdk-root" || arg.rfind("--sdk-root=", 0) == 0) {
      if (!take_value("--sdk-root", &options->sdk_root)) return false;
    } else {
      PrintErrorLine("veldra-host: unknown option '%s'", arg.c_str());
      return false;
    }
  }
  return true;
}

std::string Shown(const fs::path& path) { return veldra_host::WideToUtf8(path.wstring()); }

// The folder of this program, or empty when it cannot be told.
fs::path ExecutableFolder() {
  std::error_code error;
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return {};
  return fs::path(std::wstring(buffer, length)).parent_path();
#else
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
#endif
}

fs::path DefaultPlugin() {
  const fs::path folder = ExecutableFolder();
  if (!folder.empty()) {
    const fs::path beside = folder / platform::NativeLibraryFileName(L"service-veldra");
    std::error_code error;
    if (fs::is_regular_file(beside, error)) return beside;
  }
#if defined(VELDRA_HOST_DEFAULT_PLUGIN)
  return fs::path(veldra_host::Utf8ToWide(VELDRA_HOST_DEFAULT_PLUGIN));
#else
  return {};
#endif
}

std::optional<fs::path> DefaultSdkRoot() {
#if defined(VELDRA_HOST_DEFAULT_SDK_ROOT)
  return fs::path(veldra_host::Utf8ToWide(VELDRA_HOST_DEFAULT_SDK_ROOT));
#else
  return std::nullopt;
#endif
}

bool SetRootPathVariable(const fs::path& folder) {
#if defined(_WIN32)
  return _wputenv_s(L"ORVANE_ROOT_PATH", folder.wstring().c_str()) == 0;
#else
  return setenv("ORVANE_ROOT_PATH", veldra_host::WideToUtf8(folder.wstring()).c_str(), 1) == 0;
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
  PrintLine("log %-5s %d %s: %s", LevelName(record->level), record->level,
            record->function_name != nullptr ? record->function_name : "",
            veldra_host::WideToUtf8(record->text).c_str());
}

const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Takes the plug-in through a host's start-up and shutdown. Returns the exit
// status.
int RunPlugin(const fs::path& plugin_path) {
  veldra_host::HostContext host_context;
  veldra_host::NotifySink notify_sink;

  PrintLine("host: loading plug-in '%s'", Shown(plugin_path).c_str());
  std::string error;
  platform::NativeLibrary plugin = platform::LoadNativeLibrary(plugin_path.wstring(), &error);
  if (plugin == nullptr) {
    PrintErrorLine("veldra-host: %s", error.c_str());
    return kExitFailed;
  }
  auto get_live_service = reinterpret_cast<GetLiveServiceFunction>(
      platform::GetFunctionPointer(plugin, kGetLiveServiceName, &error));
  if (get_live_service == nullptr) {
    PrintErrorLine("veldra-host: %s", error.c_str());
    platform::UnloadNativeLibrary(plugin);
    return kExitFailed;
  }

  int status = kExitOk;
  Service::IService* service = get_live_service();
  if (service == nullptr) {
    PrintErrorLine("veldra-host: GetLiveService gave no service");
    platform::UnloadNativeLibrary(plugin);
    return kExitFailed;
  }
  PrintLine("service: kind %d, id '%s', name '%s', display name '%s', version '%s', "
            "description '%s'",
            service->GetKind(), OrNull(service->GetId()), OrNull(service->GetName()),
            OrNull(service->GetDisplayName()), OrNull(service->GetVersion()),
            OrNull(service->GetDescription()));
  PrintLine("service: Init -> %s", service->Init(&host_context) ? "true" : "false");

  Core::IProvider* provider = service->GetProvider(0);
  if (provider == nullptr) {
    PrintErrorLine("veldra-host: the service gave no provider");
    status = kExitFailed;
  } else {
    PrintLine("provider: id '%s', name '%s', provider kind %d, display name '%s', value A %d, "
              "kind %d",
              OrNull(provider->GetId()), OrNull(provider->GetName()),
              provider->GetProviderKind(), OrNull(provider->GetDisplayName()),
              provider->GetValueA(), provider->GetKind());

    Service::IServiceObject* object = provider->Create(kOwnerId, kItemValue);
    if (object == nullptr) {
      PrintErrorLine("veldra-host: the provider created no controller");
      status = kExitFailed;
    } else {
      PrintLine("controller: name '%s', kind %d, value A %d, value B %d",
                OrNull(object->GetName()), object->GetKind(), object->GetValueA(),
                object->GetValueB());
      // Kind 0 is the Veldra controller: the object hands out that interface.
      auto* controller = static_cast<Service::IServiceControllerVeldra*>(
          object->QueryController(kVeldraControllerKind));
      if (controller == nullptr) {
        PrintErrorLine("veldra-host: the controller object gave no Veldra controller");
        status = kExitFailed;
      } else {
        const VeldraInitArgs init_args{};
        const int32_t result = controller->Init(&init_args, &notify_sink);
        PrintLine("controller: Init -> %d", result);
      }
      object->Release();
      PrintLine("controller: released");
    }
  }
  service->Release();
  PrintLine("service: released");
  platform::UnloadNativeLibrary(plugin);
  PrintLine("host: plug-in unloaded");

  veldra_host::HostCounters& counters = host_context.counters();
  PrintLine("host: virtual camera frames %llu, applet frames %llu, notified video frames %llu, "
            "statistics %llu",
            static_cast<unsigned long long>(counters.virtual_camera_frames.load()),
            static_cast<unsigned long long>(counters.applet_frames.load()),
            static_cast<unsigned long long>(notify_sink.video_frames()),
            static_cast<unsigned long long>(counters.statistics_reported.load()));
  const int32_t held = counters.objects_held.load();
  const size_t registered = host_context.data_source().registered();
  if (held != 0 || registered != 0) {
    PrintErrorLine("veldra-host: the plug-in kept %d host object(s) and %u data notification(s)",
                   held, static_cast<unsigned>(registered));
    status = kExitFailed;
  } else {
    PrintLine("host: every host object was released");
  }
  return status;
}

int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }

  std::error_code fs_error;
  fs::path plugin = options.plugin ? *options.plugin : DefaultPlugin();
  if (plugin.empty()) {
    PrintErrorLine("veldra-host: no plug-in library known: pass --plugin PATH");
    return kExitUsage;
  }
  plugin = fs::absolute(plugin, fs_error);
  if (fs_error || !fs::is_regular_file(plugin, fs_error)) {
    PrintErrorLine("veldra-host: plug-in library '%s' not found", Shown(plugin).c_str());
    return kExitFailed;
  }

  const std::optional<fs::path> sdk_root = options.sdk_root ? options.sdk_root : DefaultSdkRoot();
  if (sdk_root) {
    // The loader accepts only an absolute root folder.
    const fs::path root = fs::absolute(*sdk_root, fs_error);
    if (fs_error || !fs::is_directory(root, fs_error)) {
      PrintErrorLine("veldra-host: SDK root folder '%s' not found", Shown(*sdk_root).c_str());
      return options.sdk_root ? kExitUsage : kExitFailed;
    }
    if (!SetRootPathVariable(root)) {
      PrintErrorLine("veldra-host: cannot set ORVANE_ROOT_PATH");
      return kExitFailed;
    }
    PrintLine("host: ORVANE_ROOT_PATH=%s", Shown(root).c_str());
  } else {
    const char* current = std::getenv("ORVANE_ROOT_PATH");
    PrintLine("host: ORVANE_ROOT_PATH %s%s", current != nullptr ? "=" : "not set",
              current != nullptr ? current : "");
  }

  SetLogObserver(&PrintLogRecord, nullptr);
  const int status = RunPlugin(plugin);
  SetLogObserver(nullptr, nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    SetLogObserver(nullptr, nullptr);
    PrintErrorLine("veldra-host: %s", e.what());
  } catch (...) {
    SetLogObserver(nullptr, nullptr);
    PrintErrorLine("veldra-host: unexpected failure");
  }
  return kExitFailed;
}
