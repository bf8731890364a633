// Loader of the cloud library: loads it from the SDK root folder, resolves its
// entry point and unloads it again. Used on the host's thread only.
#pragma once

#include <memory>

#include "platform/native_library.h"
#include "veldra_interfaces.h"

// The loaded library and its entry point; both null when nothing is loaded.
struct VeldraSdkApi {
  platform::NativeLibrary module = nullptr;
  CreateVeldraInstanceFunction create = nullptr;
};

class IVeldraSdk {
 public:
  virtual VeldraSdkApi* GetApi() = 0;  // 0: null when no library is loaded
  virtual ~IVeldraSdk() = default;     // 1: does not unload
};

class VeldraSdk : public IVeldraSdk {
 public:
  VeldraSdk() = default;
  ~VeldraSdk() override = default;
  VeldraSdk(const VeldraSdk&) = delete;
  VeldraSdk& operator=(const VeldraSdk&) = delete;

  VeldraSdkApi* GetApi() override;
  bool Init();    // load and resolve; true when both succeeded
  bool Uninit();  // unload if loaded; always true

 private:
  bool InitDll();
  bool UnInitDll();

  std::shared_ptr<VeldraSdkApi> api_;
};
