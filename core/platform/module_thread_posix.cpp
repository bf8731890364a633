// POSIX module threads: pthreads, and a dlopen of the module's own file that
// the C library closes as the destructor of a thread-specific value.
#include <dlfcn.h>
#include <pthread.h>

#include <mutex>
#include <new>

#include "platform/module_thread.h"

namespace platform {
namespace {

struct Start {
  void (*body)(void*);
  void* context;
  void* module;  // null: the code lies in the executable
};

// The C library's dlclose as a key destructor. Its result (an int) is left
// in a register that the caller does not read, on every ABI this builds for.
using KeyDestructor = void (*)(void*);
KeyDestructor CloseModule() { return reinterpret_cast<KeyDestructor>(reinterpret_cast<void (*)()>(&::dlclose)); }

// One key for every module thread of this copy of the code, deleted when the
// copy is unloaded (possibly from inside the key's own destructor, which the
// C library allows).
class ModuleKey {
 public:
  ~ModuleKey() {
    if (created_) ::pthread_key_delete(key_);
  }
  bool Get(pthread_key_t* key) {
    std::call_once(once_, [this] { created_ = ::pthread_key_create(&key_, CloseModule()) == 0; });
    *key = key_;
    return created_;
  }

 private:
  std::once_flag once_;
  pthread_key_t key_{};
  bool created_ = false;
};

ModuleKey module_key;

void* OpenOwnModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&StartModuleThread), &info) == 0 || info.dli_fname == nullptr) {
    return nullptr;
  }
  // The executable's own name does not open it again; it is never unloaded.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void* Run(void* raw) {
  const Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  pthread_key_t key;
  if (start.module != nullptr && module_key.Get(&key)) ::pthread_setspecific(key, start.module);
  start.body(start.context);
  // Returning hands the thread back to the C library, which then runs the
  // key's destructor: the module is closed with no frame of it left.
  return nullptr;
}

}  // namespace

bool StartModuleThread(void (*body)(void* context), void* context) {
  pthread_key_t key;
  void* module = OpenOwnModule();
  if (module != nullptr && !module_key.Get(&key)) {
    ::dlclose(module);
    return false;
  }
  auto* start = new (std::nothrow) Start{body, context, module};
  if (start == nullptr) {
    if (module != nullptr) ::dlclose(module);
    return false;
  }
  pthread_attr_t attributes;
  bool started = false;
  if (::pthread_attr_init(&attributes) == 0) {
    pthread_t thread;
    started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              ::pthread_create(&thread, &attributes, &Run, start) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (!started) {
    delete start;
    if (module != nullptr) ::dlclose(module);
  }
  return started;
}

}  // namespace platform
