// The controller's life as the host sees it: construction and the object
// initialisation, the controller Init, the applet item, the workers and the
// task pumper, UnInit and Release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "platform/event.h"

namespace controller_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The source name that the controller's own log lines carry. SystemTexts selects by it, and the
// full release test checks that lines logged from functions whose name begins with
// Service::ServiceVeldra are tagged with it.
constexpr char kVeldra[] = "core/services/service-veldra/veldra";

// The controller's and the loader's log texts as the system writes them: the
// loader's extra diagnostic lines (the OS's reason for a failed load) are
// left out, and so are the provider's.
std::vector<std::wstring> SystemTexts(const fakes::LogCapture& log) {
  std::vector<std::wstring> texts;
  for (const fakes::CapturedLogLine& line : log.lines()) {
    // Lines from other sources are dropped here, so the exact lists that the tests compare with
    // hold the controller's and the loader's texts and nothing else.
    if (line.source_file != kVeldra && line.source_file != veldra_log::kSourceSdk) continue;
    // InitDll's one general failure text is kept and its other lines are dropped, so a failed load
    // gives the same list whatever reason the system reports.
    const bool diagnostic = line.function == "VeldraSdk::InitDll" &&
                            line.text != L"Load veldra sdk dll or some interface invalid.";
    if (!diagnostic) texts.push_back(line.text);
  }
  return texts;
}

// What Release writes when there is no task pumper to stop, no data registration to undo and no
// library to unload. It also applies after a failed initialisation that has already run UnInit:
// Release runs UnInit again, and these lines then appear a second time.
const std::vector<std::wstring> kShortRelease = {L"ServiceVeldra release.", L"UnInit veldra service...",
                                                 L"Destory video encoder.", L"Destory veldra service."};

// Adds nothing to ControllerTest. It gives the tests their suite name and is the base of the
// parameterised fixtures; the two fixtures that need another library root derive from
// ControllerTest directly, because they pass it to its constructor.
class LifecycleTest : public ControllerTest {};

// The release of a fully initialised controller, message by message.
TEST_F(LifecycleTest, ReleaseAfterAFullRunLogsEveryStepInOrder) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  log_.Clear();
  Release();
  EXPECT_THAT(SystemTexts(log_),
              ElementsAre(L"ServiceVeldra release.", L"UnInit veldra service...", L"Stop task pumper.",
                          L"UnRegister video/audio origin data for veldra.", L"UnInit veldra sdk.",
                          L"Unload veldra sdk dll.", L"Destory video encoder.", L"Destory veldra service."));
  // Everything the controller held was ended: the cloud object, the output
  // item, the applet item and the data registration.
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  EXPECT_EQ(host_.operator_manager().virtual_camera().release_count(), 1u);
  ASSERT_NE(host_.operator_manager().last_applet_item(), nullptr);
  EXPECT_EQ(host_.operator_manager().last_applet_item()->release_count(), 1u);
  EXPECT_THAT(host_.data_source().unregistered_handles(), ElementsAre(7));
  for (const fakes::CapturedLogLine& line : log_.lines()) {
    if (line.function.rfind("Service::ServiceVeldra", 0) == 0) {
      EXPECT_EQ(line.source_file, kVeldra);
    }
  }
  // Outside any call of the plug-in's, the Release is done when it returns,
  // on the host's thread.
  const std::vector<fakes::CapturedLogLine> destroyed = log_.LinesContaining(L"Destory veldra service.");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].thread, std::this_thread::get_id());
}

// A Release on one host thread while another host call is inside the
// plug-in (held inside the cloud object's RequestA): the Release returns at
// once, and the teardown runs after that call has returned, on a thread of
// the plug-in's own.
TEST_F(LifecycleTest, ReleaseWhileAHostCallIsInsideTearsDownAfterIt) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  cloud()->Hold("RequestA");
  std::atomic<int32_t> result{-1};
  std::thread::id host_thread;
  std::thread host([&] {
    host_thread = std::this_thread::get_id();
    const RequestAInfo request{};
    result.store(controller()->SendVeldraRequestA(&request));
  });
  ASSERT_TRUE(cloud()->WaitHeld(1, fakes::kFakeWaitTimeout));
  Release();
  EXPECT_EQ(log_.CountText(L"UnInit veldra service..."), 0u);
  cloud()->ReleaseHeld();
  host.join();
  Service::ServiceVeldra::WaitForDeferredReleases();

  EXPECT_EQ(result.load(), 0);
  const std::vector<fakes::CapturedLogLine> destroyed = log_.LinesContaining(L"Destory veldra service.");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_NE(destroyed[0].thread, std::this_thread::get_id());
  EXPECT_NE(destroyed[0].thread, host_thread);
  const std::vector<std::string> ops = cloud()->Ops();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[ops.size() - 2], "RequestA");
  EXPECT_EQ(ops.back(), "Release");
  EXPECT_EQ(cloud()->LiveObjects(), 0);
}

// A host call that starts once a Release has begun does nothing: it gets the
// result of a missing object and a line that says why.
TEST_F(LifecycleTest, HostCallAfterTheReleaseBeganIsIgnored) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  cloud()->Hold("RequestB");
  std::thread host([&] {
    const RequestBInfo request{};
    controller()->SendVeldraRequestB(&request);
  });
  ASSERT_TRUE(cloud()->WaitHeld(1, fakes::kFakeWaitTimeout));
  Service::IServiceObject* object = controller_;
  Service::IServiceControllerVeldra* operations = controller();
  controller_ = nullptr;
  object->Release();  // deferred: RequestB is still inside
  const RequestCInfo request{};
  EXPECT_EQ(operations->SendVeldraRequestC(&request), 8);
  const std::vector<fakes::CapturedLogLine> ignored = log_.LinesContaining(L"Controller released: call ignored.");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].level, 30000);
  EXPECT_EQ(ignored[0].function, "Service::ServiceVeldra::SendVeldraRequestC");
  cloud()->ReleaseHeld();
  host.join();
  Service::ServiceVeldra::WaitForDeferredReleases();
  EXPECT_TRUE(cloud()->CallsOf("RequestC").empty());
  EXPECT_EQ(log_.CountText(L"Destory veldra service."), 1u);
}

// Create alone brings the controller this far: the object initialisation has run, but the
// controller Init with the host's arguments has not.
TEST_F(LifecycleTest, StartUpLogsAndWiresEverything) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_THAT(SystemTexts(log_),
              ElementsAre(L"Construct veldra service.", L"Init veldra service...", L"Load and Init veldra sdk.",
                          L"Start task pumper."));
  Service::ServiceVeldraTestPeer p = peer();
  EXPECT_TRUE(p.object_inited());
  EXPECT_NE(p.veldra(), nullptr);
  EXPECT_NE(p.veldra_sdk_api(), nullptr);
  EXPECT_NE(p.virtual_camera_outputer(), nullptr);
  EXPECT_NE(p.applet_item(), nullptr);
  EXPECT_NE(p.task_pumper(), nullptr);
  EXPECT_TRUE(p.has_pre_camera_thread());
  EXPECT_TRUE(p.has_pre_cloud_thread());
  // The state a host sees before any frame.
  EXPECT_TRUE(p.pre_camera_ready());
  EXPECT_TRUE(p.pre_cloud_ready());
  EXPECT_TRUE(controller()->GetAppletVideoEnabled());
  EXPECT_EQ(controller()->GetVirtualCameraVideoType(), 0);
  EXPECT_EQ(p.pre_camera_staged().format, kVideoFormatNone);
  // The scaling destinations have their format and size before any frame has come, while the push
  // source and the staged camera frame still have format none.
  EXPECT_EQ(p.virtual_camera_dest_scale_info().format, kVideoFormatNV12);
  EXPECT_EQ(p.virtual_camera_dest_scale_info().width, 1920u);
  EXPECT_EQ(p.push_video_dest_scale_info().height, 1080u);
  EXPECT_EQ(p.push_video_src_scale_info().format, kVideoFormatNone);
  EXPECT_EQ(p.push_video_src_scale_info().value_b, 2);
  EXPECT_EQ(p.owner_id(), kOwnerId);
  EXPECT_EQ(p.applet_item_value(), kItemValue);
  // The stream output operator was released after its item was taken.
  ASSERT_EQ(host_.operator_manager().stream_output_operators().size(), 1u);
  EXPECT_EQ(host_.operator_manager().stream_output_operators()[0]->release_count(), 1u);
}

// Set-ups in which the object initialisation stops early, with what the log
// shows and what the release then writes.
struct EarlyStop {
  const char* name;
  // Called before Create, because the object initialisation runs inside Create. It is a plain
  // function pointer, so the lambdas given for it cannot capture anything.
  void (*arrange)(fakes::FakeHostContext& host);
  std::vector<std::wstring> init_tail;  // after "Construct..." and "Init veldra service..."
  // The texts of Release alone, since the test clears the log just before calling it.
  std::vector<std::wstring> release;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const EarlyStop& c, std::ostream* os) { *os << c.name; }

class LifecycleEarlyStopTest : public LifecycleTest, public ::testing::WithParamInterface<EarlyStop> {};

TEST_P(LifecycleEarlyStopTest, InitialisationFailsAndReleaseIsShort) {
  const EarlyStop& c = GetParam();
  c.arrange(host_);
  // A failed initialisation still gives the host a controller, so a non-null pointer says nothing
  // about success; object_inited does.
  ASSERT_NE(Create(), nullptr);
  std::vector<std::wstring> expected = {L"Construct veldra service.", L"Init veldra service..."};
  expected.insert(expected.end(), c.init_tail.begin(), c.init_tail.end());
  EXPECT_THAT(SystemTexts(log_), ElementsAreArray(expected));
  EXPECT_FALSE(peer().object_inited());
  EXPECT_EQ(peer().task_pumper(), nullptr);
  EXPECT_FALSE(peer().has_pre_camera_thread());
  // The controller answers with the results for missing objects.
  VeldraInitArgs args{};
  // The controller Init answers 1 when the cloud object is missing. The arguments are complete
  // here, so the 1 does not come from the argument check.
  EXPECT_EQ(controller()->Init(&args, &notify_), 1);
  log_.Clear();
  Release();
  EXPECT_THAT(SystemTexts(log_), ElementsAreArray(c.release));
}

// What UnInit writes when it finds nothing to stop or unload. Cases whose initialisation fails
// late enough to call UnInit itself have both lines in init_tail: NoVirtualCameraItem expects five
// texts, the two common ones, its own failure message and these two. The cases that fail on the
// operator end with their message and have neither.
const std::vector<std::wstring> kUnInitLines = {L"UnInit veldra service...", L"Destory video encoder."};

INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleEarlyStopTest,
    ::testing::Values(
        EarlyStop{"NoOperatorManager",
                  [](fakes::FakeHostContext& host) { host.SetAbsent(orvane::kHostObjectOperatorManager); },
                  {L"Create internal stream_output_operator obj failed."},
                  kShortRelease},
        // The exception's own text reaches the log.
        EarlyStop{"HostContextThrows",
                  [](fakes::FakeHostContext& host) { host.SetThrows(orvane::kHostObjectStatistics); },
                  {L"Init veldra service failed: host object refused.", kUnInitLines[0], kUnInitLines[1]},
                  kShortRelease},
        EarlyStop{"WrongOperatorType",
                  [](fakes::FakeHostContext& host) {
                    host.operator_manager().SetOperatorMode(orvane::kOperatorKindStreamOutput,
                                                            fakes::HandOut::kWrongType);
                  },
                  {L"Create internal stream_output_operator obj failed."},
                  kShortRelease},
        EarlyStop{"NoVirtualCameraItem",
                  [](fakes::FakeHostContext& host) {
                    host.operator_manager().SetOutputItemMode(fakes::HandOut::kWrongType);
                  },
                  {L"Get virtual camera stream outputer failed.", kUnInitLines[0], kUnInitLines[1]},
                  kShortRelease}),
    [](const ::testing::TestParamInfo<EarlyStop>& param_info) { return std::string(param_info.param.name); });

// A host context of null: the constructor logs its two lines and stops.
TEST_F(LifecycleTest, NullHostContextLeavesAControllerThatCanBeReleased) {
  ASSERT_NE(Create(nullptr), nullptr);
  EXPECT_THAT(SystemTexts(log_), ElementsAre(L"Construct veldra service.", L"Init veldra service..."));
  EXPECT_FALSE(peer().object_inited());
  StartJobArgs args{};
  // With a first value of 0 StartJob would answer 1 for its arguments. A valid one takes it on to
  // the check for missing objects, which answers 8.
  args.values[0] = 1;
  EXPECT_EQ(controller()->StartJob(&args), 8);
  log_.Clear();
  Release();
  EXPECT_THAT(SystemTexts(log_), ElementsAreArray(kShortRelease));
}

// An object whose type the run-time conversion refused is never called
// again, not even through its release slot: that slot's meaning is unknown.
struct RefusedObject {
  const char* name;
  void (*arrange)(fakes::FakeHostContext& host);
  // Looks up the refused object after the release and gives null if none was handed out. The test
  // stops on null, because a release count of 0 would prove nothing without an object that was
  // really refused.
  const fakes::FakeObject* (*refused)(fakes::FakeHostContext& host);
};

void PrintTo(const RefusedObject& c, std::ostream* os) { *os << c.name; }

const fakes::FakeObject* WrongOperatorOfKind(fakes::FakeHostContext& host, int32_t kind) {
  for (const fakes::HandedOutOperator& handed : host.operator_manager().handed_out()) {
    // Both the kind and the flag must match, so an operator of the right type is not mistaken for
    // the refused one.
    if (handed.kind == kind && handed.wrong_type) return handed.fake;
  }
  return nullptr;
}

class LifecycleRefusedObjectTest : public LifecycleTest, public ::testing::WithParamInterface<RefusedObject> {};

TEST_P(LifecycleRefusedObjectTest, IsNotReleased) {
  GetParam().arrange(host_);
  ASSERT_NE(Create(), nullptr);
  Release();
  const fakes::FakeObject* refused = GetParam().refused(host_);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->CountOf("Release"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleRefusedObjectTest,
    ::testing::Values(
        RefusedObject{"StreamOutputOperator",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetOperatorMode(orvane::kOperatorKindStreamOutput,
                                                                fakes::HandOut::kWrongType);
                      },
                      [](fakes::FakeHostContext& host) {
                        return WrongOperatorOfKind(host, orvane::kOperatorKindStreamOutput);
                      }},
        RefusedObject{"OutputItem",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetOutputItemMode(fakes::HandOut::kWrongType);
                      },
                      [](fakes::FakeHostContext& host) -> const fakes::FakeObject* {
                        const auto operators = host.operator_manager().stream_output_operators();
                        // The operator that handed out the item is still released.
                        if (operators.size() != 1 || operators[0]->release_count() != 1) return nullptr;
                        const auto items = operators[0]->plain_items();
                        return items.size() == 1 ? items[0] : nullptr;
                      }},
        RefusedObject{"AppletOperator",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetOperatorMode(orvane::kOperatorKindApplet,
                                                                fakes::HandOut::kWrongType);
                      },
                      [](fakes::FakeHostContext& host) {
                        return WrongOperatorOfKind(host, orvane::kOperatorKindApplet);
                      }}),
    [](const ::testing::TestParamInfo<RefusedObject>& param_info) { return std::string(param_info.param.name); });

class LifecycleWithoutCloudLibraryTest : public ControllerTest {
 protected:
  LifecycleWithoutCloudLibraryTest() : ControllerTest(VELDRA_TEST_EMPTY_ROOT) {}
};

TEST_F(LifecycleWithoutCloudLibraryTest, LoaderFailureIsLoggedAndTheControllerStillReleases) {
  ASSERT_NE(Create(), nullptr);
  // There is no "Unload veldra sdk dll." here because no library was loaded. The failing
  // initialisation runs UnInit at once, which writes "UnInit veldra sdk."; that line is therefore
  // missing from the later Release.
  EXPECT_THAT(SystemTexts(log_),
              ElementsAre(L"Construct veldra service.", L"Init veldra service...", L"Load and Init veldra sdk.",
                          L"Load veldra sdk dll or some interface invalid.", L"Init veldra sdk failed.",
                          L"UnInit veldra service...", L"UnInit veldra sdk.", L"Destory video encoder."));
  // If the line is missing, at(0) throws and the test fails, whereas indexing an empty vector
  // would be undefined behaviour.
  EXPECT_EQ(log_.LinesContaining(L"Init veldra sdk failed.").at(0).level, 40000);
  VeldraInitArgs args{};
  EXPECT_EQ(controller()->Init(&args, &notify_), 1);
  log_.Clear();
  Release();
  EXPECT_THAT(SystemTexts(log_), ElementsAreArray(kShortRelease));
}

class LifecycleWithoutEntryPointTest : public ControllerTest {
 protected:
  LifecycleWithoutEntryPointTest() : ControllerTest(VELDRA_TEST_SDK_ROOT_NOEXPORT) {}
};

TEST_F(LifecycleWithoutEntryPointTest, LibraryIsUnloadedAgain) {
  ASSERT_NE(Create(), nullptr);
  // This library does load, so the loader unloads it again before the controller reports the
  // failure. The UnInit that follows still writes "UnInit veldra sdk." but no second unload line.
  EXPECT_THAT(SystemTexts(log_),
              ElementsAre(L"Construct veldra service.", L"Init veldra service...", L"Load and Init veldra sdk.",
                          L"Load veldra sdk dll or some interface invalid.", L"Unload veldra sdk dll.",
                          L"Init veldra sdk failed.", L"UnInit veldra service...", L"UnInit veldra sdk.",
                          L"Destory video encoder."));
  EXPECT_EQ(peer().veldra_sdk(), nullptr);
}

TEST_F(LifecycleTest, CloudObjectMissingIsLoggedAndInitialisationGoesOn) {
  // Must come before Create, which asks for the cloud object. A missing library ends the
  // initialisation; a library that gives no object does not, and the workers are started all the
  // same.
  cloud()->SetCreateFails(true);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(log_.CountText(L"Make veldra obj failed."), 1u);
  EXPECT_TRUE(peer().object_inited());
  EXPECT_EQ(peer().applet_item(), nullptr);  // the applet item needs the cloud object
  EXPECT_TRUE(peer().has_pre_cloud_thread());
  VeldraInitArgs args{};
  // The missing cloud object gives two different codes: 1 from the controller Init and 8 from a
  // request.
  EXPECT_EQ(controller()->Init(&args, &notify_), 1);
  EXPECT_EQ(controller()->SendVeldraRequestF(1, 2), 8);
}

// --- The applet item. ---

TEST_F(LifecycleTest, AppletItemIsConfiguredAndPlacedInOrder) {
  ASSERT_NE(Create(), nullptr);
  std::vector<std::string> calls;
  for (const fakes::HostCall& call : host_.host_log().calls()) {
    // A prefix match takes in every SetOption and PlaceItem variant, so an additional call of
    // either family would show up as well. Each is written as in the log, for example op
    // "SetOptionC" with args "100" becomes "SetOptionC(100)".
    if (call.op.rfind("SetOption", 0) == 0 || call.op.rfind("PlaceItem", 0) == 0) {
      calls.push_back(call.op + "(" + call.args + ")");
    }
  }
  // The order is part of the check: the options go C, B, A, and both come before the item is
  // placed, first by PlaceItemB and then by PlaceItemA.
  EXPECT_THAT(calls, ElementsAre("SetOptionC(100)", "SetOptionB(12)", "SetOptionA(1)", "PlaceItemB(21,77,2)",
                                 "PlaceItemA(21,77,1)"));
  const std::vector<fakes::AddAppletItemCall> adds = host_.operator_manager().applet_operators().at(0)->add_item_calls();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].owner_id, kOwnerId);
  EXPECT_EQ(adds[0].param_value, 0);
  EXPECT_EQ(adds[0].param_text, "");
  EXPECT_EQ(adds[0].kind, 12);
  EXPECT_EQ(host_.operator_manager().applet_operators().at(0)->release_count(), 1u);
}

struct AppletFailure {
  const char* name;
  void (*arrange)(fakes::FakeHostContext& host);
  // The one line that CreateAppletItem itself logs in this case.
  const wchar_t* message;
};

void PrintTo(const AppletFailure& c, std::ostream* os) { *os << c.name; }

class LifecycleAppletFailureTest : public LifecycleTest, public ::testing::WithParamInterface<AppletFailure> {};

TEST_P(LifecycleAppletFailureTest, NoItemAndInitialisationGoesOn) {
  GetParam().arrange(host_);
  ASSERT_NE(Create(), nullptr);
  const std::vector<std::wstring> texts = TextsOf("Service::ServiceVeldra::CreateAppletItem");
  // Exactly one line may come from CreateAppletItem. The general "Create veldra applet item
  // failed." checked below is therefore logged under another function's name, and a failure leaves
  // two lines in the log.
  EXPECT_THAT(texts, ElementsAre(GetParam().message));
  EXPECT_EQ(log_.LinesContaining(GetParam().message).at(0).level, 40000);
  EXPECT_EQ(log_.CountText(L"Create veldra applet item failed."), 1u);
  EXPECT_EQ(peer().applet_item(), nullptr);
  EXPECT_TRUE(peer().object_inited());
  // The applet item is optional: the controller Init still succeeds without it.
  EXPECT_EQ(InitController(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleAppletFailureTest,
    ::testing::Values(
        AppletFailure{"NoAppletOperator",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetOperatorMode(orvane::kOperatorKindApplet, fakes::HandOut::kAbsent);
                      },
                      L"Invalid applet_operator internal obj."},
        AppletFailure{"AppletOperatorOfAnotherType",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetOperatorMode(orvane::kOperatorKindApplet,
                                                                fakes::HandOut::kWrongType);
                      },
                      L"Invalid applet_operator internal obj."},
        AppletFailure{"AddAppletItemFails",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetAddAppletItemMode(fakes::AddItemMode::kFail);
                      },
                      L"AddAppletItem failed for veldra."},
        AppletFailure{"AddAppletItemGivesNoItem",
                      [](fakes::FakeHostContext& host) {
                        host.operator_manager().SetAddAppletItemMode(fakes::AddItemMode::kSucceedWithoutItem);
                      },
                      L"AddAppletItem failed for veldra."},
        AppletFailure{"NoSceneManager",
                      [](fakes::FakeHostContext& host) { host.SetAbsent(orvane::kHostObjectSceneManager); },
                      L"Invalid scene_manager internal obj."}),
    [](const ::testing::TestParamInfo<AppletFailure>& param_info) { return std::string(param_info.param.name); });

TEST_F(LifecycleTest, MissingSceneManagerReleasesTheItemAndTheOperator) {
  host_.SetAbsent(orvane::kHostObjectSceneManager);
  ASSERT_NE(Create(), nullptr);
  ASSERT_NE(host_.operator_manager().last_applet_item(), nullptr);
  // The scene manager is found missing only after the operator has added the item, so both must be
  // given back on that path. The counts are read while the controller is still alive, which shows
  // that its Release is not what did it.
  EXPECT_EQ(host_.operator_manager().last_applet_item()->release_count(), 1u);
  EXPECT_EQ(host_.operator_manager().applet_operators().at(0)->release_count(), 1u);
}

TEST_F(LifecycleTest, ChangeWindowInfoChecksItsArgumentThenTheDisplayManager) {
  ASSERT_NE(Create(), nullptr);
  // The pointer does not lead to a real record. If ChangeWindowInfo comes to read through it, this
  // test needs a WindowInfo object.
  const auto* window_info = reinterpret_cast<const WindowInfo*>(&kOwnerId);  // only its presence counts
  EXPECT_EQ(controller()->ChangeWindowInfo(window_info), 0);
  host_.SetAbsent(orvane::kHostObjectDisplayManager);
  // Argument and display manager are both missing now, and the answer is 1, so the argument is
  // checked first. The next call passes that check and gets 8. The manager was removed after
  // Create, so it is looked up again on each call.
  EXPECT_EQ(controller()->ChangeWindowInfo(nullptr), 1);
  EXPECT_EQ(controller()->ChangeWindowInfo(window_info), 8);
  EXPECT_THAT(TextsOf("Service::ServiceVeldra::ChangeWindowInfo"),
              ElementsAre(L"Invalid window_info args.", L"Get display manager obj failed."));
}

// --- Controller Init. ---

TEST_F(LifecycleTest, ControllerInitBuildsTheCloudRecordByteForByte) {
  ASSERT_NE(Create(), nullptr);
  VeldraInitArgs args{};
  // Each value equals its own index, so a number found in the cloud record shows which argument it
  // was copied from.
  for (int i = 0; i < 18; ++i) args.values[i] = i;
  args.flag = 1;
  ASSERT_EQ(controller()->Init(&args, &notify_), 0);

  const std::vector<fake_veldra::CloudCall> inits = cloud()->CallsOf("Init");
  ASSERT_EQ(inits.size(), 1u);
  ASSERT_EQ(inits[0].record.size(), 68u);
  std::vector<int32_t> words(17);
  std::memcpy(words.data(), inits[0].record.data(), 68);
  // The 68 bytes are 17 words of 4 bytes. The record is not a straight copy: 6 and 7 do not occur
  // at all, 8 to 17 follow directly after 4, and 5 comes last.
  EXPECT_THAT(words, ElementsAre(0, 0, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 1, 5));
  // The controller has several base classes, and a pointer to one of them may differ from the
  // pointer to the whole object. The cast gives the address of the base that the cloud was handed.
  EXPECT_EQ(inits[0].notify, static_cast<Veldra::IVeldraNotify*>(controller_));
  EXPECT_EQ(peer().init_value(), 4);
  EXPECT_EQ(peer().controller_notify(), &notify_);
  EXPECT_TRUE(peer().controller_inited());
  // The data notifications are registered for kind 3 with the controller's
  // data notify base.
  const std::vector<fakes::DataRegistration> registrations = host_.data_source().registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].kind, 3);
  EXPECT_EQ(registrations[0].notify, static_cast<Core::IDataNotify*>(controller_));
  EXPECT_EQ(peer().data_notify_handle(), 7);
}

TEST_F(LifecycleTest, ControllerInitTwiceAnswersAlreadyInitedWithoutTheCloud) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  // A repeated Init counts as a success. Only the log line and the cloud's call count tell it from
  // the first one.
  EXPECT_EQ(InitController(), 0);
  EXPECT_EQ(cloud()->CallsOf("Init").size(), 1u);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"Already inited.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 30000);
  EXPECT_EQ(lines[0].function, "Service::ServiceVeldra::Init");
}

TEST_F(LifecycleTest, ControllerInitRejectsMissingArguments) {
  ASSERT_NE(Create(), nullptr);
  VeldraInitArgs args{};
  EXPECT_EQ(controller()->Init(nullptr, &notify_), 1);
  EXPECT_EQ(controller()->Init(&args, nullptr), 1);
  EXPECT_EQ(log_.CountText(L"Invalid args."), 2u);
  // Both rejections come before the cloud object is touched, so a bad call leaves no
  // half-initialised cloud object behind.
  EXPECT_TRUE(cloud()->CallsOf("Init").empty());
  EXPECT_FALSE(peer().controller_inited());
}

TEST_F(LifecycleTest, RefusingCloudObjectUninitialisesTheController) {
  cloud()->SetInitResult(5);
  ASSERT_NE(Create(), nullptr);
  log_.Clear();
  EXPECT_EQ(InitController(), 8);
  // The reason for the failure is the first text after the clear, so it is written before the
  // lines of the UnInit that follows it.
  EXPECT_EQ(SystemTexts(log_).at(0), L"veldra obj init failed.");
  EXPECT_EQ(log_.CountText(L"UnInit veldra service..."), 1u);
  EXPECT_EQ(peer().task_pumper(), nullptr);
  EXPECT_FALSE(peer().has_pre_camera_thread());
  EXPECT_EQ(peer().veldra(), nullptr);
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  // UnInit has taken the cloud object away, so later calls get 1 for the missing object instead of
  // another 8. The answer does not change until the object initialisation runs again.
  EXPECT_EQ(InitController(), 1);
  EXPECT_EQ(InitController(), 1);
}

// A throw after the cloud object took the configuration ends the controller
// as a refusal does: the cloud object is released, later Inits answer 1.
TEST_F(LifecycleTest, ThrowDuringControllerInitUninitialisesTheController) {
  ASSERT_NE(Create(), nullptr);
  host_.data_source().SetRegisterThrows(true);
  log_.Clear();
  EXPECT_EQ(InitController(), 8);
  // The one Init call shows that the throw came after the cloud had accepted the configuration, so
  // there was something to undo.
  EXPECT_EQ(cloud()->CallsOf("Init").size(), 1u);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"Init failed: registration refused.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_EQ(lines[0].function, "Service::ServiceVeldra::Init");
  EXPECT_EQ(log_.CountText(L"UnInit veldra service..."), 1u);
  EXPECT_EQ(peer().veldra(), nullptr);
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  EXPECT_FALSE(peer().controller_inited());
  EXPECT_EQ(InitController(), 1);
}

// A throw from a host object that the release calls is caught and logged
// with its text; the controller is still ended.
TEST_F(LifecycleTest, ThrowDuringReleaseIsLoggedWithItsText) {
  ASSERT_NE(Create(), nullptr);
  // The output item's release throws in the middle of the controller's Release. The destructor's
  // line checked at the end shows that the controller is destroyed all the same.
  host_.operator_manager().virtual_camera().SetReleaseThrows(true);
  log_.Clear();
  Release();
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"Release failed: release refused.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_EQ(lines[0].function, "Service::ServiceVeldra::Release");
  EXPECT_EQ(log_.CountText(L"Destory veldra service."), 1u);
}

// UnInit releases the cloud object while its library is still loaded: when
// the loader unloads it, the library has no object left alive.
TEST_F(LifecycleTest, CloudObjectIsReleasedBeforeItsLibraryIsUnloaded) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  ASSERT_EQ(cloud()->LiveObjects(), 1);
  // A vector instead of a single number: comparing it with one 0 shows both that the unload line
  // came exactly once and that no object was alive at that moment.
  std::vector<int> live_at_unload;
  fake_veldra::FakeVeldraControl* control = cloud();
  log_.SetOnLine([&](const fakes::CapturedLogLine& line) {
    // The count is read while the line is being logged, just as the library is about to go. Asked
    // after Release it would be 0 in either order.
    if (line.text == L"Unload veldra sdk dll.") live_at_unload.push_back(control->LiveObjects());
  });
  Release();
  // The callback refers to this test's local variables, so it must be taken off before they go out
  // of scope.
  log_.SetOnLine(nullptr);
  EXPECT_EQ(live_at_unload, std::vector<int>{0});
  EXPECT_EQ(cloud()->CallsOf("Release").size(), 1u);
}

// A camera frame that arrives between a refused controller Init (which ran
// UnInit) and the host's new object initialisation does not keep the staging
// slots: frames after the new start are encoded, sent and shown.
TEST_F(LifecycleTest, FrameBetweenARefusedInitAndANewInitLeavesTheSlotsFree) {
  cloud()->SetInitResult(5);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 8);
  // An NV12 frame of 64 by 64 takes 6144 bytes: 4096 for the brightness plane and 2048 for the
  // interleaved colour plane, which begins at offset 4096. Both planes have 64 bytes a line.
  std::vector<uint8_t> pixels(64 * 64 * 3 / 2, 0x50);
  VideoFrameData frame{};
  frame.data[0] = pixels.data();
  frame.data[1] = pixels.data() + 64 * 64;
  frame.line_size[0] = 64;
  frame.line_size[1] = 64;
  frame.width = 64;
  frame.height = 64;
  frame.format = kVideoFormatNV12;
  // The results of the frames sent in this state are left unchecked. What counts is whether they
  // leave a staging slot taken.
  controller()->SendVeldraVideo(&frame, false);
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(1), 0);
  controller()->SendVirtualCameraVideo(&frame);

  cloud()->SetInitResult(0);
  // The cast selects the object initialisation, the Init without arguments, and not the controller
  // Init called on the next line.
  ASSERT_TRUE(static_cast<Service::IServiceObject*>(controller_)->Init());
  ASSERT_EQ(InitController(), 0);
  StartJobArgs args{};
  args.values[0] = 1;
  ASSERT_EQ(controller()->StartJob(&args), 0);
  // Fired on the calling thread, the start result has been handled when Fire returns, so the job
  // counts as started before the first frame is sent.
  ASSERT_TRUE(cloud()->Fire(fake_veldra::Notification::Job(fake_veldra::NotifyOp::kStartJob, 0, "ok"),
                            fake_veldra::FireThread::kCallingThread, nullptr));
  fakes::FakeVirtualCameraItem& item = host_.operator_manager().virtual_camera();
  // The item may have counted frames already, so the test waits for the number to grow and not for
  // a fixed value.
  const size_t shown_before = item.frame_count();
  // A result of 0 does not show that the frame got through, since a dropped frame is answered with
  // 0 too. The tests therefore wait for the packet and the shown frame, which a slot still taken
  // would prevent.
  EXPECT_EQ(controller()->SendVeldraVideo(&frame, false), 0);
  EXPECT_TRUE(cloud()->WaitForCalls("SendVideoPacket", 1, fakes::kFakeWaitTimeout));
  EXPECT_EQ(controller()->SendVirtualCameraVideo(&frame), 0);
  EXPECT_TRUE(WaitUntil([&] { return item.frame_count() > shown_before; }));
}

TEST_F(LifecycleTest, ObjectInitAfterUnInitStartsOver) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  // An intermediate that holds a block when the initialisation runs again
  // must give it back (a leak would show under LeakSanitizer).
  Service::ServiceVeldra::InitVideoTmpData(64, kVideoFormatI420, 64, 16, peer().push_video_data_i420_tmp());
  // Without a block in place now, the null checks after the second initialisation would pass
  // whether or not anything was reset.
  ASSERT_NE(peer().push_video_data_i420_tmp().data[0], nullptr);
  peer().UnInit();
  EXPECT_FALSE(peer().object_inited());
  EXPECT_FALSE(peer().has_pre_cloud_thread());

  EXPECT_TRUE(static_cast<Service::IServiceObject*>(controller_)->Init());
  EXPECT_TRUE(peer().object_inited());
  EXPECT_EQ(cloud()->CreateCount(), 2);
  EXPECT_NE(peer().veldra(), nullptr);
  EXPECT_NE(peer().task_pumper(), nullptr);
  EXPECT_TRUE(peer().has_pre_camera_thread());
  EXPECT_NE(peer().pre_camera_event(), nullptr);
  EXPECT_EQ(peer().push_video_data_i420_tmp().data[0], nullptr);
  // The owner is checked as well as the plane pointer: a cleared pointer alone would not show that
  // the block itself was given back.
  EXPECT_EQ(peer().push_video_data_i420_tmp().block.get(), nullptr);
  // controller_inited_ stays set: the new cloud object never gets the host's
  // arguments.
  EXPECT_EQ(InitController(), 0);
  EXPECT_EQ(cloud()->CallsOf("Init").size(), 1u);
}

// --- Constant answers and the callback slots. ---

TEST_F(LifecycleTest, ObjectInterfaceAnswersAndQueryController) {
  ASSERT_NE(Create(), nullptr);
  Service::IServiceObject* object = controller_;
  EXPECT_STREQ(object->GetName(), "Veldra");
  EXPECT_EQ(object->GetKind(), 2);
  EXPECT_EQ(object->GetValueA(), 0);
  EXPECT_TRUE(object->CheckA());
  object->SetValueA(5);
  EXPECT_EQ(object->GetValueB(), 0);
  // No callback was added under 3, and the removal still answers true.
  EXPECT_TRUE(object->RemoveCallback(3));
  // The inner cast fixes the path through IServiceControllerVeldra, so the comparison is with the
  // address of the IServiceController base that lies on that path.
  EXPECT_EQ(object->QueryController(0), static_cast<Service::IServiceController*>(
                                            static_cast<Service::IServiceControllerVeldra*>(controller_)));
  EXPECT_EQ(object->QueryController(1), nullptr);
}

TEST_F(LifecycleTest, AddCallbackDestroysTheCallableWithoutCallingIt) {
  ASSERT_NE(Create(), nullptr);
  auto token = std::make_shared<int>(0);
  bool called = false;
  std::function<void()> callback = [token, &called] { called = true; };
  EXPECT_EQ(static_cast<Service::IServiceObject*>(controller_)->AddCallback(std::move(callback)), 0);
  // While the callable exists it holds a second reference to the token. A count of 1 means that no
  // copy is left, neither in the controller nor in the local variable it was moved from.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(called);
}

// --- Deleting through an interface pointer. ---

TEST_F(LifecycleTest, DeletingThroughTheCloudNotifyBaseDestroysOnce) {
  ASSERT_NE(Create(), nullptr);
  peer().UnInit();
  log_.Clear();
  Veldra::IVeldraNotify* notify = controller_;
  // Cleared before the delete so that the fixture is not left with a pointer to a destroyed
  // controller.
  controller_ = nullptr;
  delete notify;
  // The object is deleted through one of its bases, which needs a virtual destructor there to
  // reach the whole controller. Exactly one line means that the destructor ran and ran once.
  EXPECT_EQ(log_.CountText(L"Destory veldra service."), 1u);
}

// A controller deleted without Release while its workers and task pumper run
// must stop them first instead of ending the process.
TEST_F(LifecycleTest, DeletingThroughTheDataNotifyBaseWhileWorkersRunStopsThem) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_TRUE(peer().has_pre_camera_thread());
  // Taken beforehand, since the controller cannot be asked for it after the delete, and the
  // destructor does not release the cloud object itself.
  Veldra::IVeldra* cloud_object = peer().veldra();
  Core::IDataNotify* notify = controller_;
  controller_ = nullptr;
  delete notify;
  EXPECT_EQ(log_.CountText(L"Destory veldra service."), 1u);
  cloud_object->Release();  // the test ends what Release would have ended
}

// --- Workers and task pumper. ---

TEST_F(LifecycleTest, UnInitTwiceStopsWorkersOnce) {
  ASSERT_NE(Create(), nullptr);
  peer().UnInit();
  EXPECT_FALSE(peer().has_pre_camera_thread());
  EXPECT_EQ(peer().pre_camera_event(), nullptr);
  EXPECT_EQ(peer().pre_cloud_event(), nullptr);
  log_.Clear();
  peer().UnInit();
  // UnInit may be called repeatedly: the second call finds no pumper, workers, registration or
  // library and writes just its two unconditional lines.
  EXPECT_THAT(SystemTexts(log_), ElementsAre(L"UnInit veldra service...", L"Destory video encoder."));
}

TEST_F(LifecycleTest, EventCreationFailureLeavesThatWorkerUnstarted) {
  // The setting counts event creations, and the camera worker's event is created first, so failing
  // one hits that worker and leaves the cloud worker alone. If the start order changes, so does
  // the worker that this test hits.
  platform::FailNextEventCreationsForTesting(1);
  ASSERT_NE(Create(), nullptr);
  const std::vector<fakes::CapturedLogLine> lines =
      log_.LinesFromFunction("Service::ServiceVeldra::StartPreCameraVideoFrameDataThread");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"Create pre camera video frame data event failed.");
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_FALSE(peer().has_pre_camera_thread());
  EXPECT_TRUE(peer().has_pre_cloud_thread());
  EXPECT_TRUE(peer().object_inited());
}

TEST_F(LifecycleTest, BothEventsFailingLeaveBothWorkersUnstarted) {
  platform::FailNextEventCreationsForTesting(2);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(log_.CountText(L"Create pre camera video frame data event failed."), 1u);
  const std::vector<fakes::CapturedLogLine> lines =
      log_.LinesFromFunction("Service::ServiceVeldra::StartPreCloudVideoFrameDataThread");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"Create pre cloud video frame data event failed.");
  EXPECT_FALSE(peer().has_pre_camera_thread());
  EXPECT_FALSE(peer().has_pre_cloud_thread());
  EXPECT_TRUE(peer().object_inited());
  // Without a worker the first frame takes the slot for good: every later
  // one is dropped, and nothing blocks.
  std::vector<uint8_t> pixels(64 * 16 * 3 / 2);
  VideoFrameData frame{};
  frame.data[0] = pixels.data();
  frame.data[1] = pixels.data() + 64 * 16;
  frame.line_size[0] = 64;
  frame.width = 64;
  frame.height = 16;
  frame.format = kVideoFormatNV12;
  EXPECT_EQ(controller()->SendVeldraVideo(&frame, false), 0);
  // This frame is dropped, because the first one still holds the slot, yet the answer is 0 again.
  // Only pre_cloud_ready shows that the slot was not given back.
  EXPECT_EQ(controller()->SendVeldraVideo(&frame, false), 0);
  EXPECT_FALSE(peer().pre_cloud_ready());
}

TEST_F(LifecycleTest, TasksRunInPostingOrderOnThePumpersThread) {
  ASSERT_NE(Create(), nullptr);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 2; ++i) {
    // The loop index is captured by value. By reference, both tasks would read the loop's variable
    // after it had moved on or gone.
    peer().PostTask([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      // Notified with the mutex held, so the waiting test cannot wake, finish and destroy the
      // condition variable while this call is still running.
      done.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is tested before the first wait, so nothing is missed if both tasks have already
  // run. The lock stays held to the end of the test and covers the reads below.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
  EXPECT_THAT(order, ElementsAre(0, 1));
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(LifecycleTest, TaskPostedAfterUnInitIsDroppedSilently) {
  ASSERT_NE(Create(), nullptr);
  peer().UnInit();
  log_.Clear();
  // The task holds a second reference to this token. A task that was stored but not run would
  // leave the count at 2, which the flag alone would not reveal.
  auto token = std::make_shared<int>(0);
  bool ran = false;
  peer().PostTask([token, &ran] { ran = true; });
  EXPECT_EQ(token.use_count(), 1);  // released at once
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log_.lines().empty());
}

// A cloud thread that keeps posting while UnInit stops and destroys the
// pumper never reaches a pumper being destroyed (run under the sanitizers).
TEST_F(LifecycleTest, PostingWhileUnInitStopsThePumperIsSafe) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::mutex started_mutex;
  std::condition_variable started;
  std::thread poster([&] {
    while (!stop.load()) {
      // Each call sends the next number, counting up from 0, so the values that reach the host
      // show the order in which they were posted.
      cloud_notify()->EventCCallback(posted.fetch_add(1));
      if (posted.load() == 10) {
        // Taking the mutex before notifying closes the gap between the waiter's check of the count
        // and its going to sleep; otherwise the single notification, sent when the count is
        // exactly 10, could be lost.
        std::lock_guard<std::mutex> lock(started_mutex);
        started.notify_all();
      }
    }
  });
  {
    std::unique_lock<std::mutex> lock(started_mutex);
    // An expectation and not an assertion: returning here would destroy a thread that is still
    // joinable, which ends the process.
    EXPECT_TRUE(started.wait_for(lock, fakes::kFakeWaitTimeout, [&] { return posted.load() >= 10; }));
  }
  // The poster is still running during this call, and stop is set only afterwards, so posting
  // overlaps with the stopping and the destruction of the pumper.
  peer().UnInit();
  stop.store(true);
  poster.join();
  EXPECT_EQ(peer().task_pumper(), nullptr);
  // Whatever ran, ran before the pumper was stopped and in posting order.
  std::vector<int32_t> values;
  for (const fakes::ControllerNotification& n : notify_.NotificationsOf("OnEventC")) values.push_back(n.value);
  // The values must rise but may end early, since tasks posted after the stop are dropped: 0, 1, 2
  // passes, while 0, 2, 1 fails at the last pair. With fewer than two values there is nothing to
  // compare.
  for (size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
}

// A post stopped inside its window (it holds the pumper's handle) while
// UnInit stops the pumper: the stop waits for that post (it finds the
// window's lock held), so the task reaches a pumper that still lives, and no
// post reaches a destroyed one (the utility library would report it).
TEST_F(LifecycleTest, StoppingThePumperWaitsForAPostInsideItsWindow) {
  ASSERT_NE(Create(), nullptr);
  using RacePoint = Service::ScopedRaceHook::RacePoint;
  fakes::Latch in_window(1, "post inside its window");
  fakes::Latch stop_waits(1, "the stop waits for the post");
  fakes::Latch stop_went_on(1, "the stop waits or is done");
  std::atomic<bool> first{true};
  Service::ScopedRaceHook hook(controller_, [&](RacePoint point) {
    if (point == RacePoint::kTaskPostWindow && first.exchange(false)) {
      in_window.CountDown();
      stop_went_on.Wait();
    } else if (point == RacePoint::kTaskPumperLockBusy) {
      stop_waits.CountDown();
      stop_went_on.CountDown();
    }
  });
  std::thread poster([&] { peer().PostTask([] {}); });
  ASSERT_TRUE(in_window.Wait());
  std::thread stopper([&] {
    peer().UnInit();
    stop_went_on.CountDown();
  });
  stopper.join();
  poster.join();
  EXPECT_TRUE(stop_waits.IsReady());
  EXPECT_EQ(peer().task_pumper(), nullptr);
}

// A task that throws is caught inside the plug-in and logged; the pumper
// goes on with the next task.
TEST_F(LifecycleTest, ThrowingTaskIsCaughtAndLogged) {
  ASSERT_NE(Create(), nullptr);
  peer().PostTask([] { throw std::runtime_error("boom"); });
  // This posts further work and waits for it, so it also shows that the pumper's thread outlived
  // the throw. An exception that left the thread's function would end the process.
  RunPostedTasks();
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"Task failed: boom.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40000);
  // The line carries PostTask's name although the task fails later, when the pumper runs it.
  EXPECT_EQ(lines[0].function, "Service::ServiceVeldra::PostTask");
}

}  // namespace
}  // namespace controller_test
