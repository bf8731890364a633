// The provider of the Veldra controller: made by the service, it creates the
// controllers (Service::ServiceVeldra) that the host asks for.
#pragma once

#include <cstdint>

#include "host_interfaces.h"
#include "service_interfaces.h"

namespace Service {
class VeldraService;
}

namespace Core {

class VeldraProvider : public ServiceProvider {
 public:
  // `host_context` (not owned, may be null) is given to every controller this
  // provider creates. `owner` is the service holding this provider, or null
  // for a provider that nobody else deletes.
  explicit VeldraProvider(orvane::IHostContext* host_context,
                          Service::VeldraService* owner = nullptr);
  ~VeldraProvider() override;
  VeldraProvider(const VeldraProvider&) = delete;
  VeldraProvider& operator=(const VeldraProvider&) = delete;

  const char* GetId() override;
  const char* GetName() override;
  int32_t GetProviderKind() override;
  const char* GetDisplayName() override;
  int32_t GetValueA() override;
  // Deletes the provider. A provider owned by a service first tells the
  // service, which then drops its pointer: the service's destructor, which
  // also deletes the provider it holds, never deletes this one a second time.
  void Release() override;
  // A new controller on zero-filled storage, owned by the caller and ended by
  // its Release; null when it cannot be made.
  Service::IServiceObject* Create(int32_t first, int32_t second) override;
  int32_t GetKind() override;

  orvane::IHostContext* host_context_for_testing() const { return host_context_; }

 private:
  orvane::IHostContext* host_context_ = nullptr;  // not owned
  Service::VeldraService* owner_ = nullptr;        // not owned; owns this provider
};

}  // namespace Core
