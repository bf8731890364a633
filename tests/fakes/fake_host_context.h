// The fake host context: hands out one default fake of each host object by
// its identifier, all sharing one HostCallLog. A test can make any identifier
// absent or put another object in its place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fake_encoder.h"
#include "fake_host_objects.h"
#include "host_call_log.h"
#include "host_interfaces.h"

namespace fakes {

class FakeHostContext : public orvane::IHostContext, public FakeObject {
 public:
  FakeHostContext();
  ~FakeHostContext() override;

  // Records the id, then returns the substitute, null for an absent or
  // unknown id, or the default fake.
  void* GetHostObject(int32_t id) override;

  void SetAbsent(int32_t id);
  // GetHostObject(id) records the call, then throws
  // std::runtime_error("host object refused").
  void SetThrows(int32_t id);
  // `object` is not owned and must outlive its use; null makes the id absent.
  void Substitute(int32_t id, void* object);
  void Restore(int32_t id);  // back to the default fake

  std::vector<int32_t> requested_ids() const;  // in order

  FakeEncoderFactory& encoder_factory() { return encoder_factory_; }     // 4
  FakeVideoConfigSource& video_config() { return video_config_; }        // 6
  FakeSceneManager& scene_manager() { return scene_manager_; }           // 8
  FakeDisplayManager& display_manager() { return display_manager_; }     // 10
  FakeStatistics& statistics() { return statistics_; }                   // 11
  FakeOperatorManager& operator_manager() { return operator_manager_; }  // 12
  FakeDataSource& data_source() { return data_source_; }                 // 13
  // Calls into every fake of this host, in order.
  HostCallLog& host_log() { return *log(); }

 private:
  void* DefaultObject(int32_t id);

  FakeEncoderFactory encoder_factory_;
  FakeVideoConfigSource video_config_;
  FakeSceneManager scene_manager_;
  FakeDisplayManager display_manager_;
  FakeStatistics statistics_;
  FakeOperatorManager operator_manager_;
  FakeDataSource data_source_;
  std::map<int32_t, void*> overrides_;  // null: absent
  std::vector<int32_t> requested_;
  std::vector<int32_t> throwing_;
};

}  // namespace fakes
