// The service that the host gets from the plug-in's export GetLiveService: it
// describes the plug-in and hands out its one provider.
#pragma once

#include <cstdint>

#include "host_interfaces.h"
#include "service_interfaces.h"

namespace Core {
class VeldraProvider;
}

namespace Service {

class VeldraService : public IService {
 public:
  VeldraService();
  ~VeldraService() override;
  VeldraService(const VeldraService&) = delete;
  VeldraService& operator=(const VeldraService&) = delete;

  // Keeps `host_context` (not owned) for providers made from now on; a later
  // call replaces it. Always true.
  bool Init(orvane::IHostContext* host_context) override;
  // Deletes the service and with it its provider.
  void Release() override;
  // Index 0 gives the provider, made on the first call with the host context
  // current then, and the same one afterwards. Any other index gives null.
  Core::IProvider* GetProvider(int32_t index) override;
  int32_t GetKind() override;
  const char* GetId() override;
  const char* GetName() override;
  const char* GetDisplayName() override;
  const char* GetVersion() override;
  // An empty text that reads as empty both as a narrow and as a wide string.
  const char* GetDescription() override;

  // Called by the provider's Release just before it deletes itself: the
  // service forgets it, so that it is neither deleted twice nor handed out
  // again. A later GetProvider(0) makes a new one.
  void OnProviderReleased(Core::VeldraProvider* provider);

 private:
  Core::VeldraProvider* provider_ = nullptr;       // owned; null until asked for
  orvane::IHostContext* host_context_ = nullptr;  // not owned
};

}  // namespace Service

// The plug-in's one export, as the host resolves it by name.
extern "C" {
typedef Service::IService* (*GetLiveServiceFunction)();
}
inline constexpr char kGetLiveServiceName[] = "GetLiveService";
