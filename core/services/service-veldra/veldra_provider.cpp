/*
 * Gives the host fixed identity values and makes ServiceVeldra controllers for it. Create obtains
 * raw storage, zeroes it and constructs the controller in place with the provider's host context;
 * a failed allocation or a throwing constructor is logged and ends in null. Since the controller
 * later deletes itself, the form of allocation has to match that delete. The provider ends itself
 * too, in Release, after telling the service that owns it.
 */
#include "veldra_provider.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>

#include "veldra.h"
#include "veldra_log.h"
#include "veldra_service.h"

namespace Core {

namespace {

constexpr char kProviderId[] = "veldra-provider";
constexpr char kProviderName[] = "Veldra Provider";
constexpr char kProviderDisplayName[] = "Veldra Provider";
constexpr int32_t kProviderKind = 6;
constexpr int32_t kKind = 2;

using Service::ServiceVeldra;

// The controller ends itself with `delete this`. For a type of default
// alignment that calls the plain ::operator delete, for an over-aligned one
// the align_val_t form; the storage is allocated with the matching new.
constexpr bool kControllerOverAligned = alignof(ServiceVeldra) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* AllocateControllerStorage() {
  // The nothrow forms turn exhausted memory into null, which Create tests, instead of an exception
  // raised outside its try block.
  if constexpr (kControllerOverAligned) {
    return ::operator new(sizeof(ServiceVeldra), std::align_val_t{alignof(ServiceVeldra)},
                          std::nothrow);
  } else {
    return ::operator new(sizeof(ServiceVeldra), std::nothrow);
  }
}

// Frees raw storage without running a destructor, so it fits only a controller whose constructor
// did not finish.
void FreeControllerStorage(void* storage) {
  if constexpr (kControllerOverAligned) {
    ::operator delete(storage, std::align_val_t{alignof(ServiceVeldra)});
  } else {
    ::operator delete(storage);
  }
}

}  // namespace

VeldraProvider::VeldraProvider(orvane::IHostContext* host_context, Service::VeldraService* owner)
    : host_context_(host_context), owner_(owner) {
  VELDRA_LOG(veldra_log::kSourceProvider, veldra_log::kLevelInfo,
             "Core::VeldraProvider::VeldraProvider", L"Construct VeldraProvider...");
}

VeldraProvider::~VeldraProvider() {
  VELDRA_LOG(veldra_log::kSourceProvider, veldra_log::kLevelInfo,
             "Core::VeldraProvider::~VeldraProvider", L"Destory VeldraProvider...");
}

// The strings have static storage, so the returned pointers stay valid after the provider is gone.
const char* VeldraProvider::GetId() { return kProviderId; }
const char* VeldraProvider::GetName() { return kProviderName; }
int32_t VeldraProvider::GetProviderKind() { return kProviderKind; }
const char* VeldraProvider::GetDisplayName() { return kProviderDisplayName; }
int32_t VeldraProvider::GetValueA() { return 0; }
int32_t VeldraProvider::GetKind() { return kKind; }

void VeldraProvider::Release() {
  if (owner_ != nullptr) {
    owner_->OnProviderReleased(this);
    owner_ = nullptr;
  }
  // The provider must have been made with plain new, and no member may be touched after this.
  delete this;
}

Service::IServiceObject* VeldraProvider::Create(int32_t first, int32_t second) {
  VELDRA_LOG(veldra_log::kSourceProvider, veldra_log::kLevelInfo, "Core::VeldraProvider::Create",
             L"Create veldra service instance...");
  void* storage = AllocateControllerStorage();
  if (storage == nullptr) {
    VELDRA_LOG(veldra_log::kSourceProvider, veldra_log::kLevelError,
               "Core::VeldraProvider::Create",
               L"Create veldra service instance failed: out of memory.");
    return nullptr;
  }
  // The controller is built on zero-filled storage: every byte of it,
  // padding included, starts as 0.
  std::memset(storage, 0, sizeof(ServiceVeldra));
  try {
    // Placement new does not free the storage when the constructor throws; that is left to the end
    // of this method.
    ServiceVeldra* controller = ::new (storage) ServiceVeldra(host_context_, first, second);
    return controller;
  } catch (const std::exception& e) {
    VELDRA_LOG(veldra_log::kSourceProvider, veldra_log::kLevelError,
               "Core::VeldraProvider::Create", L"Create veldra service instance failed: %hs.",
               e.what());
  } catch (...) {
    VELDRA_LOG(veldra_log::kSourceProvider, veldra_log::kLevelError,
               "Core::VeldraProvider::Create",
               L"Create veldra service instance failed: unknown exception.");
  }
  // Both handlers fall through to here, while a successful construction has already returned.
  FreeControllerStorage(storage);
  return nullptr;
}

}  // namespace Core
