// The plug-in's one export. Compiled into the shared library only; the classes
// it makes live in veldra_core.
#include <new>

#include "service_interfaces.h"
#include "veldra_service.h"

#if defined(_WIN32)
#define VELDRA_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define VELDRA_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define VELDRA_PLUGIN_EXPORT
#endif

// A new, independent service on every call, owned by the caller and ended by
// its Release. Null only when it cannot be allocated; nothing is thrown to the
// host.
extern "C" VELDRA_PLUGIN_EXPORT Service::IService* GetLiveService() {
  try {
    return new (std::nothrow) Service::VeldraService();
  } catch (...) {
    return nullptr;
  }
}
