// Proves that every operation the host or the cloud library binds to sits in
// its slot of the virtual table. Under the Itanium C++ ABI (GCC, also mingw) a
// pointer to a virtual member function holds 1 + the byte offset of its entry,
// and a virtual destructor declared first takes entries 0 and 1, so contract
// slot n (n >= 1) is table entry n + 1.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_interfaces.h"
#include "service_interfaces.h"
#include "veldra_interfaces.h"
#include "veldra_sdk/veldra_sdk.h"

namespace {

// Reads the table position out of the member pointer itself, so no object is built and nothing is
// called; this is what lets it work on abstract interfaces. The argument must name a method that
// is not overloaded, because Method cannot be deduced from an ambiguous overload set.
template <typename Method>
std::ptrdiff_t TableEntry(Method method) {
  // Mirrors the two words of an Itanium member pointer. The adjustment is not used in the result
  // but has to be there for the sizes to match and the copy to fill the whole struct.
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adjustment;
  };
  // Stops the build on an ABI whose member pointers have another size, where the decoding below
  // would be meaningless.
  static_assert(sizeof(Method) == sizeof(Representation));
  Representation representation;
  // The bytes are copied because the language has no cast from a member function pointer to an
  // integer or to this struct.
  std::memcpy(&representation, &method, sizeof(representation));
  // A plain function stores its address here, with the low bit clear when functions are aligned.
  // The -1 becomes -2 in Slot, which matches no expected slot, so a method that stops being
  // virtual fails its check.
  if ((representation.ptr & 1u) == 0) return -1;  // not a virtual function
  // Dividing by the pointer size keeps the expected numbers the same on every target: entry 2 is
  // stored as 17 with 8-byte pointers, (17 - 1) / 8 = 2, and as 9 with 4-byte pointers, (9 - 1) /
  // 4 = 2.
  return static_cast<std::ptrdiff_t>((representation.ptr - 1) / sizeof(void*));
}

// Contract slot of an interface whose destructor is declared first.
template <typename Method>
std::ptrdiff_t Slot(Method method) {
  // Only valid when the destructor comes first: the first method is then entry 2 and gives slot 1.
  // For a method at entry 0 it would give -1.
  return TableEntry(method) - 1;
}

// EXPECT_EQ lets the test go on after a mismatch, so one run lists every method that moved. A
// virtual inserted before GetKind, for instance, shifts GetKind and all the IService checks after
// it by one.
TEST(ContractsSlotOrder, ServiceAndProvider) {
  using Service::IService;
  EXPECT_EQ(Slot(&IService::Init), 1);
  EXPECT_EQ(Slot(&IService::Release), 2);
  EXPECT_EQ(Slot(&IService::GetProvider), 3);
  EXPECT_EQ(Slot(&IService::GetKind), 4);
  EXPECT_EQ(Slot(&IService::GetId), 5);
  EXPECT_EQ(Slot(&IService::GetName), 6);
  EXPECT_EQ(Slot(&IService::GetDisplayName), 7);
  EXPECT_EQ(Slot(&IService::GetVersion), 8);
  EXPECT_EQ(Slot(&IService::GetDescription), 9);

  using Core::IProvider;
  // Numbering restarts for each interface, and a shared name does not mean a shared slot: GetId is
  // 5 in IService but 1 here, and Release is 2 there but 6 here.
  EXPECT_EQ(Slot(&IProvider::GetId), 1);
  EXPECT_EQ(Slot(&IProvider::GetName), 2);
  EXPECT_EQ(Slot(&IProvider::GetProviderKind), 3);
  EXPECT_EQ(Slot(&IProvider::GetDisplayName), 4);
  EXPECT_EQ(Slot(&IProvider::GetValueA), 5);
  EXPECT_EQ(Slot(&IProvider::Release), 6);
  EXPECT_EQ(Slot(&IProvider::Create), 7);
  EXPECT_EQ(Slot(&IProvider::GetKind), 8);
}

TEST(ContractsSlotOrder, ControllerInterfaces) {
  using Service::IServiceObject;
  EXPECT_EQ(Slot(&IServiceObject::Init), 1);
  EXPECT_EQ(Slot(&IServiceObject::Release), 2);
  EXPECT_EQ(Slot(&IServiceObject::GetName), 3);
  EXPECT_EQ(Slot(&IServiceObject::GetKind), 4);
  EXPECT_EQ(Slot(&IServiceObject::GetValueA), 5);
  EXPECT_EQ(Slot(&IServiceObject::CheckA), 6);
  EXPECT_EQ(Slot(&IServiceObject::SetValueA), 7);
  EXPECT_EQ(Slot(&IServiceObject::GetValueB), 8);
  EXPECT_EQ(Slot(&IServiceObject::AddCallback), 9);
  EXPECT_EQ(Slot(&IServiceObject::RemoveCallback), 10);
  EXPECT_EQ(Slot(&IServiceObject::QueryController), 11);

  using Service::IServiceControllerVeldra;
  EXPECT_EQ(Slot(&IServiceControllerVeldra::Init), 1);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::ChangeWindowInfo), 2);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::StartJob), 3);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::EndJob), 4);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SendVeldraRequestA), 5);
  // The jump from 5 to 9 pins the number of entries in between at three; adding or removing one
  // there would move this method to 10 or 8.
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SendVeldraRequestE), 9);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SendVeldraRequestF), 10);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SetVirtualCameraVideoType), 11);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::GetVirtualCameraVideoType), 12);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SendVirtualCameraVideo), 13);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SendVeldraVideo), 14);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::SetAppletVideoEnabled), 15);
  EXPECT_EQ(Slot(&IServiceControllerVeldra::GetAppletVideoEnabled), 16);

  using Service::IServiceControllerVeldraNotify;
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnVideoData), 1);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnAudioData), 2);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnStartJobResult), 3);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnKeepAliveResult), 4);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnEndJobResult), 5);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnEventA), 6);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnHandShakeReady), 7);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnEventB), 8);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnEventC), 9);
  EXPECT_EQ(Slot(&IServiceControllerVeldraNotify::OnEncoderKind), 10);

  using Core::IDataNotify;
  EXPECT_EQ(Slot(&IDataNotify::OnNotifyA), 1);
  EXPECT_EQ(Slot(&IDataNotify::OnAudioOriginData), 4);
  EXPECT_EQ(Slot(&IDataNotify::OnNotifyG), 7);
  EXPECT_EQ(Slot(&IDataNotify::OnVideoOriginData), 8);
}

// Slot serves the first two interfaces. The loader's interface at the end goes through TableEntry
// directly, since its accessor takes entry 0 ahead of the destructor's two entries.
TEST(ContractsSlotOrder, CloudLibrary) {
  using Veldra::IVeldraNotify;
  EXPECT_EQ(Slot(&IVeldraNotify::VideoDataCallback), 1);
  EXPECT_EQ(Slot(&IVeldraNotify::AudioDataCallback), 2);
  EXPECT_EQ(Slot(&IVeldraNotify::StartJobCallback), 3);
  EXPECT_EQ(Slot(&IVeldraNotify::KeepAliveCallback), 4);
  EXPECT_EQ(Slot(&IVeldraNotify::EndJobCallback), 5);
  EXPECT_EQ(Slot(&IVeldraNotify::EventACallback), 6);
  EXPECT_EQ(Slot(&IVeldraNotify::SignalHandShakeReady), 7);
  EXPECT_EQ(Slot(&IVeldraNotify::StatsBlockCallback), 8);
  EXPECT_EQ(Slot(&IVeldraNotify::StatsValueACallback), 9);
  EXPECT_EQ(Slot(&IVeldraNotify::EventBCallback), 10);
  EXPECT_EQ(Slot(&IVeldraNotify::StatsValueBCallback), 11);
  // Slots 12 and 13 lie between this method and the previous one checked, so both must stay
  // declared for this number to hold.
  EXPECT_EQ(Slot(&IVeldraNotify::StatsValueECallback), 14);
  EXPECT_EQ(Slot(&IVeldraNotify::EventCCallback), 15);
  EXPECT_EQ(Slot(&IVeldraNotify::EventDCallback), 16);
  EXPECT_EQ(Slot(&IVeldraNotify::StatsDoubleACallback), 17);
  EXPECT_EQ(Slot(&IVeldraNotify::StatsDoubleBCallback), 18);

  using Veldra::IVeldra;
  EXPECT_EQ(Slot(&IVeldra::Init), 1);
  EXPECT_EQ(Slot(&IVeldra::Release), 2);
  EXPECT_EQ(Slot(&IVeldra::StartJob), 3);
  EXPECT_EQ(Slot(&IVeldra::EndJob), 4);
  EXPECT_EQ(Slot(&IVeldra::SendVideoPacket), 5);
  EXPECT_EQ(Slot(&IVeldra::SendAudioPacket), 6);
  EXPECT_EQ(Slot(&IVeldra::RequestA), 7);
  EXPECT_EQ(Slot(&IVeldra::RequestE), 11);
  EXPECT_EQ(Slot(&IVeldra::RequestF), 12);

  // The loader's interface names its accessor before its destructor.
  EXPECT_EQ(TableEntry(&IVeldraSdk::GetApi), 0);
}

// Only selected methods are checked here, yet each number still depends on every virtual declared
// before it, including those with no check of their own.
TEST(ContractsSlotOrder, HostObjects) {
  EXPECT_EQ(Slot(&orvane::IHostContext::GetHostObject), 1);
  EXPECT_EQ(Slot(&orvane::IOperatorManager::GetOperator), 4);
  EXPECT_EQ(Slot(&orvane::IStreamOutputOperator::Release), 1);
  EXPECT_EQ(Slot(&orvane::IStreamOutputOperator::GetOutputItem), 3);
  EXPECT_EQ(Slot(&orvane::IStreamOutputVirtualCameraItem::Release), 1);
  EXPECT_EQ(Slot(&orvane::IStreamOutputVirtualCameraItem::StartOutput), 3);
  EXPECT_EQ(Slot(&orvane::IStreamOutputVirtualCameraItem::StopOutput), 4);
  EXPECT_EQ(Slot(&orvane::IStreamOutputVirtualCameraItem::SendVideoFrame), 6);
  EXPECT_EQ(Slot(&orvane::IAppletOperator::Release), 1);
  EXPECT_EQ(Slot(&orvane::IAppletOperator::AddAppletItem), 3);
  EXPECT_EQ(Slot(&orvane::IAppletItem::Release), 1);
  EXPECT_EQ(Slot(&orvane::IAppletItem::GetItemId), 3);
  EXPECT_EQ(Slot(&orvane::IAppletItem::SetOptionA), 5);
  EXPECT_EQ(Slot(&orvane::IAppletItem::SetVideoData), 12);
  EXPECT_EQ(Slot(&orvane::IAppletItem::SetOptionB), 13);
  EXPECT_EQ(Slot(&orvane::IAppletItem::SetOptionC), 14);
  // Slot 43 is entry 44, stored as 1 + 44 * 8 = 353 with 8-byte pointers. PlaceItemB comes before
  // PlaceItemA in the table, so the letters do not give the declaration order.
  EXPECT_EQ(Slot(&orvane::ISceneManager::PlaceItemB), 43);
  EXPECT_EQ(Slot(&orvane::ISceneManager::PlaceItemA), 47);
  EXPECT_EQ(Slot(&orvane::IStatistics::ReportIntStat), 12);
  EXPECT_EQ(Slot(&orvane::IStatistics::ReportDoubleStat), 22);
  EXPECT_EQ(Slot(&orvane::IDataSource::RegisterDataNotify), 6);
  EXPECT_EQ(Slot(&orvane::IDataSource::UnregisterDataNotify), 7);
  EXPECT_EQ(Slot(&orvane::IVideoConfigSource::GetLiveVideoConfig), 11);
  EXPECT_EQ(Slot(&Core::IEncoderFactory::CreateEncoder), 4);
  EXPECT_EQ(Slot(&Core::Encoder::InitEncoder), 1);
  EXPECT_EQ(Slot(&Core::Encoder::EncodeFrame), 2);
  EXPECT_EQ(Slot(&Core::Encoder::DestroyEncoder), 3);
  // Entries that a class inherits from its primary base come first in its table and count towards
  // the slots of the methods it adds.
  EXPECT_EQ(Slot(&Core::VideoEncoder::SetEncoderInfo), 4);
}

}  // namespace
