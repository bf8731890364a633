#include "veldra_service.h"

#include <new>

#include "veldra.h"
#include "veldra_log.h"
#include "veldra_provider.h"

namespace Service {

namespace {

constexpr int32_t kServiceKind = 2;
constexpr char kServiceId[] = "veldra";
constexpr char kServiceName[] = "Veldra";
constexpr char kServiceDisplayName[] = "Veldra";
constexpr char kServiceVersion[] = "1.0.0";
// Zero bytes for one wide character: the host may read the description as a
// narrow or as a wide string, and either way it is empty.
alignas(wchar_t) constexpr char kEmptyDescription[sizeof(wchar_t)] = {};

}  // namespace

VeldraService::VeldraService() {
  VELDRA_LOG(veldra_log::kSourceService, veldra_log::kLevelInfo,
             "Service::VeldraService::VeldraService", L"Construct VeldraService...");
}

VeldraService::~VeldraService() {
  VELDRA_LOG(veldra_log::kSourceService, veldra_log::kLevelInfo,
             "Service::VeldraService::~VeldraService", L"Destory VeldraService...");
  // The member is cleared before the delete, so a call to OnProviderReleased during the provider's
  // destruction matches nothing.
  Core::VeldraProvider* provider = provider_;
  provider_ = nullptr;
  delete provider;
}

bool VeldraService::Init(orvane::IHostContext* host_context) {
  VELDRA_LOG(veldra_log::kSourceService, veldra_log::kLevelInfo, "Service::VeldraService::Init",
             L"Init VeldraService...");
  host_context_ = host_context;
  return true;
}

void VeldraService::Release() {
  // A controller released from inside one of its calls is torn down on a
  // thread of the plug-in's own, still using the host's objects: outside the
  // controllers' calls the service goes only once every such teardown has
  // ended, so that the host may then let its objects go.
  if (!ServiceVeldra::ThreadIsInsideAController()) ServiceVeldra::WaitForDeferredReleases();
  delete this;
}

Core::IProvider* VeldraService::GetProvider(int32_t index) {
  if (index != 0) {
    return nullptr;
  }
  if (provider_ == nullptr) {
    try {
      // nothrow turns only a failed allocation into null; an exception from the constructor still
      // needs the catch. Either way the caller gets null and the next call tries again.
      provider_ = new (std::nothrow) Core::VeldraProvider(host_context_, this);
    } catch (...) {
      provider_ = nullptr;  // nothing may reach the host
    }
  }
  return provider_;
}

void VeldraService::OnProviderReleased(Core::VeldraProvider* provider) {
  // A pointer other than the current provider leaves the member unchanged.
  if (provider_ == provider) {
    provider_ = nullptr;
  }
}

int32_t VeldraService::GetKind() { return kServiceKind; }
const char* VeldraService::GetId() { return kServiceId; }
const char* VeldraService::GetName() { return kServiceName; }
const char* VeldraService::GetDisplayName() { return kServiceDisplayName; }
const char* VeldraService::GetVersion() { return kServiceVersion; }
const char* VeldraService::GetDescription() { return kEmptyDescription; }

}  // namespace Service
