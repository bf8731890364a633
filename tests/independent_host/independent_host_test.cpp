// A host written from the contract alone drives the built plug-in, loaded by
// path, through what a host does: start-up, controller Init, a job with camera
// frames through the encoder to the cloud object, pulled video and audio,
// relays, pass-through requests, EndJob, Release and unload; and bad camera
// frames and bad pulled records. It includes no header of the plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud_control.h"
#include "contract.h"
#include "host_objects.h"
#include "recorder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ihost {
namespace {

// Drives the plug-in through a fixture that plays the host: SetUp loads the cloud library, then
// the plug-in, and BringUp leaves a controller that has been initialised. The host objects note
// their calls, with arguments, bytes and thread ids, in one recorder, the cloud library keeps a
// second one, and the tests compare both with what they sent in. What the plug-in does on the
// calling thread can be checked as soon as the call returns; what it hands to a thread of its own
// has to be waited for first. The frame structs own the memory their records point into, so they
// must outlive the calls that use them.
constexpr double kWaitSeconds = 5.0;

// A dynamic library opened by path as a host opens a plug-in.
class Library {
 public:
  // A failed load leaves the handle null, which Loaded() reports; nothing is thrown.
  explicit Library(const char* path) {
#if defined(_WIN32)
    // Each char is widened by value, with no code page conversion, which keeps ASCII paths
    // unchanged.
    std::wstring wide(path, path + std::strlen(path));
    // With this flag the libraries the module depends on are searched for from the module's own
    // folder instead of the test program's folder.
    handle_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    // RTLD_NOW resolves the symbols at load, so a missing one fails here and not in the middle of
    // a test. RTLD_LOCAL keeps the library's names out of later lookups by other libraries.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool Loaded() const { return handle_ != nullptr; }
  // Gives null for a name the library does not export. The caller casts the address to the
  // function type it expects, and nothing checks that type.
  void* Symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }
  // Gives up this object's one reference; the module stays mapped while somebody else holds
  // another. With nothing open it returns true, so a test may close the plug-in early and
  // TearDown's own check still passes.
  bool Close() {
    if (handle_ == nullptr) return true;
#if defined(_WIN32)
    bool closed = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
#else
    bool closed = dlclose(handle_) == 0;
#endif
    // Cleared even when the unload failed, so that the destructor does not give up the same
    // reference twice.
    handle_ = nullptr;
    return closed;
  }

 private:
  void* handle_ = nullptr;
};

// SetUp calls this before it loads either library, so the variable is already there for code that
// runs at load.
void SetRootFolder(const char* folder) {
#if defined(_WIN32)
  std::wstring wide(folder, folder + std::strlen(folder));
  SetEnvironmentVariableW(L"ORVANE_ROOT_PATH", wide.c_str());
#else
  // The last argument replaces a value that the test run may have inherited.
  setenv("ORVANE_ROOT_PATH", folder, 1);
#endif
}

// Copies with memcpy, so the offset need not be aligned for T. A read that would pass the end
// gives zero: an int32_t at offset 8 needs 12 recorded bytes. A check that expects zero therefore
// also holds when the bytes are too short.
template <typename T>
T Read(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A camera frame whose planes are separate heap blocks of exactly the sizes
// given, so a read past any of them is seen by the address sanitizer.
struct CameraFrame {
  // Zeroed, so the plane pointers and line sizes the constructor does not set stay null and 0. The
  // pointers lead into `planes`; moving the struct keeps them valid, since the heap blocks stay
  // where they are.
  VideoFrameData record{};
  std::vector<std::unique_ptr<uint8_t[]>> planes;

  // Sets the line size of the first plane alone; a caller whose format has more planes fills in
  // the others. The plane sizes are independent of width and height, so a frame can claim more
  // than it holds.
  CameraFrame(int32_t format, uint32_t width, uint32_t height, uint32_t line_size,
              std::vector<size_t> plane_sizes, uint8_t fill = 0x30, int64_t timestamp = 1000) {
    record.format = format;
    record.width = width;
    record.height = height;
    record.line_size[0] = line_size;
    record.timestamp = timestamp;
    for (size_t i = 0; i < plane_sizes.size() && i < 8; ++i) {
      // A size of 0 leaves that plane's pointer null, while later planes keep their index.
      if (plane_sizes[i] == 0) continue;
      planes.emplace_back(new uint8_t[plane_sizes[i]]);
      // The pattern repeats every 7 bytes and starts one higher in each plane: with fill 0x30,
      // plane 0 runs 0x30 to 0x36 and plane 1 runs 0x31 to 0x37. Swapped planes thus show in a
      // comparison of the first bytes.
      for (size_t b = 0; b < plane_sizes[i]; ++b) planes.back()[b] = static_cast<uint8_t>(fill + i + b % 7);
      record.data[i] = planes.back().get();
    }
  }
  // The second plane has half as many rows of the same byte width, as U and V share a row: 1920 x
  // 1080 gives 2073600 and 1036800 bytes. The height should be even, because the division drops an
  // odd row.
  static CameraFrame Nv12(uint32_t width, uint32_t height, uint8_t fill = 0x30, int64_t timestamp = 1000) {
    CameraFrame frame(2, width, height, width, {size_t{width} * height, size_t{width} * (height / 2)}, fill,
                      timestamp);
    // The constructor filled in line_size[0] alone; the interleaved chroma plane has the same line
    // size as the luma plane.
    frame.record.line_size[1] = width;
    return frame;
  }
};

// A pulled frame in a heap block of exactly `size` bytes.
struct PulledFrame {
  // `data` points into `block`, or stays null when the frame is built without data.
  VideoDataInfo record{};
  std::unique_ptr<uint8_t[]> block;

  // The size is stated apart from the picture's dimensions, and data_size keeps it even when there
  // is no data. That allows records that are too short, empty or without a pointer.
  PulledFrame(int32_t format, uint32_t width, uint32_t height, size_t size, bool with_data = true) {
    record.format = format;
    record.width = width;
    record.height = height;
    record.data_size = static_cast<uint32_t>(size);
    record.timestamp = 500;
    record.elapsed_time_ms = 400;
    if (with_data) {
      // Size 0 still gets a block of one byte, so the record has a usable pointer beside a
      // data_size of 0 and differs from the case with null data.
      block.reset(new uint8_t[size == 0 ? 1 : size]);
      for (size_t b = 0; b < size; ++b) block[b] = static_cast<uint8_t>(0x40 + b % 5);
      record.data = block.get();
    }
  }
};

// The host: its objects, the cloud library and the plug-in.
class IndependentHost : public ::testing::Test {
 protected:
  // The order matters: the environment variable first, then the cloud library with a cleared
  // record, then the plug-in. A failed ASSERT ends SetUp early, and TearDown still runs, which is
  // why it tests its pointers.
  void SetUp() override {
    test_thread_ = CurrentThreadId();
    SetRootFolder(IHOST_CLOUD_ROOT);
    // The test's own hold on the cloud library: the plug-in's load of the
    // same file gets the same module, whose record the test reads.
    cloud_library_ = std::make_unique<Library>(IHOST_CLOUD_LIBRARY);
    ASSERT_TRUE(cloud_library_->Loaded());
    // The test reaches the library's record through this exported function, so it needs no link
    // against the library.
    auto control = reinterpret_cast<IhostCloudControlFunction>(cloud_library_->Symbol("IhostCloudControl"));
    ASSERT_NE(control, nullptr);
    cloud_ = control();
    // Counts in the tests are absolute, such as one Init, so the record has to be empty before the
    // plug-in makes its first call.
    cloud_->Record()->Clear();
    cloud_->SetResults(0, 0, 0);

    // The objects are keyed by the numbers under which the plug-in asks for them. They share no
    // common base, so each cast first picks the interface's own subobject; the address of the
    // whole class may differ from it.
    context_.objects_ = {{4, static_cast<EncoderMaker*>(&encoders_)},
                         {6, static_cast<ConfigSource*>(&config_)},
                         {8, static_cast<Scene*>(&scene_)},
                         {10, &display_},
                         {11, static_cast<Stats*>(&stats_)},
                         {12, static_cast<OperatorManager*>(&operators_)},
                         {13, static_cast<MediaSource*>(&source_)}};

    plugin_ = std::make_unique<Library>(IHOST_PLUGIN_LIBRARY);
    ASSERT_TRUE(plugin_->Loaded());
    // The plug-in's entry point is looked up by name, and what it returns is used through the
    // virtual functions of the contract alone.
    auto get_live_service =
        reinterpret_cast<Service::IService* (*)()>(plugin_->Symbol("GetLiveService"));
    ASSERT_NE(get_live_service, nullptr);
    service_ = get_live_service();
    ASSERT_NE(service_, nullptr);
  }

  // Goes from the inside out: the object, then the service, then the library, since both Release
  // calls run code of the plug-in. The null checks cover a SetUp that stopped early and tests that
  // already released something themselves.
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
    if (service_ != nullptr) service_->Release();
    service_ = nullptr;
    if (plugin_ != nullptr) {
      // Checked here, because the Library destructor would drop a failed unload silently.
      EXPECT_TRUE(plugin_->Close());
    }
    if (cloud_ != nullptr) {
      // Read after the unload, so a cloud object that the plug-in never released still counts. The
      // call is possible because the fixture keeps its own hold on the cloud library.
      EXPECT_EQ(cloud_->LiveObjects(), 0);
    }
  }

  // Service Init, provider, Create, QueryController(0).
  void CreateController() {
    ASSERT_TRUE(service_->Init(&context_));
    Core::IProvider* provider = service_->GetProvider(0);
    ASSERT_NE(provider, nullptr);
    // Both numbers turn up again in the calls the host objects record, where the start-up test
    // looks for them.
    object_ = provider->Create(kOwner, kItemValue);
    ASSERT_NE(object_, nullptr);
    // The controller has no Release of its own here: it goes with object_, so the pointer must not
    // be used after object_ is released.
    controller_ = object_->QueryController(0);
    ASSERT_NE(controller_, nullptr);
  }

  // Each value equals its index, so a number found in the cloud's record tells which entry it came
  // from.
  static VeldraInitArgs InitArgs() {
    VeldraInitArgs args{};
    for (int32_t i = 0; i < 18; ++i) args.values[i] = i;
    args.value_72 = 1;
    return args;
  }

  // After this the controller is ready, the cloud library holds the plug-in's notification sink,
  // and the data source has its notification. No job is running yet.
  void BringUp() {
    CreateController();
    VeldraInitArgs args = InitArgs();
    ASSERT_EQ(controller_->Init(&args, &sink_), 0);
    // OnCloudThread hands this pointer to the work, which calls through it without a check of its
    // own.
    ASSERT_NE(cloud_->Notify(), nullptr);
  }

  // Runs `work` with the plug-in's cloud notification sink on a thread of
  // the cloud library; returns that thread's id.
  template <typename Work>
  uint64_t OnCloudThread(Work work) {
    // The library takes a plain function pointer and one void*, so the lambda below captures
    // nothing and finds what it needs here. The struct lives on this stack, so the work has to be
    // done before the function returns.
    struct Context {
      Work* work;
      Veldra::IVeldraNotify* notify;
      uint64_t thread;
    } context{&work, cloud_->Notify(), 0};
    EXPECT_TRUE(cloud_->RunOnCloudThread(
        [](void* raw) {
          auto* c = static_cast<Context*>(raw);
          c->thread = CurrentThreadId();
          (*c->work)(c->notify);
        },
        &context, kWaitSeconds));
    // Read once the work has run, so callbacks that the plug-in passes straight on to the host are
    // already in the record when the caller gets the id.
    return context.thread;
  }

  // Starts a job and plays the cloud's answer. Result 0 reaches the host on a thread of the
  // plug-in's, so the wait is needed before a test may rely on a started job.
  void StartJobAndConfirm() {
    StartJobArgs args{};
    // The values run from 1 to 11, so none is zero; the job test shows that a record of zeros is
    // refused with 1.
    for (int32_t i = 0; i < 11; ++i) args.values[i] = i + 1;
    args.use_hardware = 1;
    args.value_45 = 0x2D;
    ASSERT_EQ(controller_->StartJob(&args), 0);
    JobResult started{0, "started"};
    OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->StartJobCallback(&started); });
    ASSERT_TRUE(record_.WaitFor("OnStartJobResult"));
  }

  // Hands the frame to SendVeldraVideo until the encoder has seen `count`
  // frames; a frame that meets a busy worker is dropped, so it is offered
  // again. Bounded.
  bool PushUntilEncoded(const CameraFrame& frame, size_t count) {
    // With 10 ms for each wait the loop ends after about 5 seconds at the latest.
    for (int attempt = 0; attempt < 500; ++attempt) {
      // Checked before the frame is offered, so nothing more is sent once the count is reached.
      if (record_.Count("EncodeFrame") >= count) return true;
      // A dropped frame also answers 0, so the result cannot tell whether the frame was encoded;
      // the count of EncodeFrame calls can.
      EXPECT_EQ(controller_->SendVeldraVideo(&frame.record, false), 0);
      record_.WaitForChange(0.01);
    }
    // Catches a frame that was encoded during the last wait.
    return record_.Count("EncodeFrame") >= count;
  }

  static constexpr int32_t kOwner = 41;
  static constexpr int32_t kItemValue = 9;

  // Compared with the recorded thread ids to tell calls made on the test's thread from those made
  // on others.
  uint64_t test_thread_ = 0;
  // Declared ahead of the host objects, since their constructors take a reference to it; members
  // are built in this order and destroyed in reverse. For the same reason camera_output_ and item_
  // come before the operators that point to them.
  Recorder record_;
  Context context_{record_};
  CameraOutput camera_output_{record_};
  StreamOperator stream_operator_{record_, &camera_output_};
  Item item_{record_};
  AppletOperator applet_operator_{record_, &item_};
  Operators operators_{record_, &stream_operator_, &applet_operator_};
  SceneImpl scene_{record_};
  Display display_{};
  StatsImpl stats_{record_};
  Source source_{record_};
  Config config_{record_};
  Encoders encoders_{record_};
  Sink sink_{record_};

  // Declared after the host objects, so both libraries go before the objects they may still point
  // to, and the plug-in goes before the cloud library.
  std::unique_ptr<Library> cloud_library_;
  // Belongs to the cloud library and is valid while cloud_library_ is open.
  CloudControl* cloud_ = nullptr;
  std::unique_ptr<Library> plugin_;
  // Reference held by the fixture. A test that releases the service or the object itself must set
  // the pointer to null, or TearDown releases it again.
  Service::IService* service_ = nullptr;
  Service::IServiceObject* object_ = nullptr;
  Service::IServiceControllerVeldra* controller_ = nullptr;
};

// Follows start-up in the order a host uses: the service's identity, provider, object, controller,
// then controller Init. After each stage it checks what the host objects and the cloud library
// were asked to do.
TEST_F(IndependentHost, StartUpWiresTheControllerToTheHostAndTheCloud) {
  EXPECT_EQ(service_->GetKind(), 2);
  EXPECT_STREQ(service_->GetId(), "veldra");
  EXPECT_STREQ(service_->GetName(), "Veldra");
  EXPECT_STREQ(service_->GetVersion(), "1.0.0");
  EXPECT_STREQ(service_->GetDescription(), "");
  EXPECT_EQ(service_->GetProvider(1), nullptr);
  ASSERT_TRUE(service_->Init(&context_));
  Core::IProvider* provider = service_->GetProvider(0);
  ASSERT_NE(provider, nullptr);
  // Asking twice gives the same provider, not a new one.
  EXPECT_EQ(service_->GetProvider(0), provider);
  EXPECT_STREQ(provider->GetId(), "veldra-provider");
  EXPECT_EQ(provider->GetProviderKind(), 6);
  EXPECT_EQ(provider->GetKind(), 2);

  object_ = provider->Create(kOwner, kItemValue);
  ASSERT_NE(object_, nullptr);
  EXPECT_STREQ(object_->GetName(), "Veldra");
  EXPECT_EQ(object_->GetKind(), 2);
  EXPECT_TRUE(object_->CheckA());
  EXPECT_EQ(object_->QueryController(1), nullptr);
  controller_ = object_->QueryController(0);
  ASSERT_NE(controller_, nullptr);

  // The object initialisation: operator 15 and its item 3, then the applet.
  EXPECT_EQ(record_.Named("GetOperator").size(), 2u);
  EXPECT_EQ(record_.Named("GetOutputItem").at(0).args, (std::vector<int64_t>{3}));
  // The stream operator is given back during Create, while the camera output obtained through it
  // is kept. The job test sees that output released once when the object goes.
  EXPECT_EQ(record_.Count("StreamOperator.Release"), 1u);
  EXPECT_EQ(record_.Count("CameraOutput.Release"), 0u);
  EXPECT_EQ(record_.Named("AddAppletItem").at(0).args, (std::vector<int64_t>{kOwner, 0, 1, 1, 12}));
  EXPECT_EQ(record_.Count("AppletOperator.Release"), 1u);
  // The three setters, C(second argument), B(12), A(1), on slots 5, 13, 14.
  std::vector<Call> sets = record_.Named("Item.Set");
  ASSERT_EQ(sets.size(), 3u);
  // The first argument is the slot and the second the value: 9, the item value given to Create,
  // then 12 and 1.
  EXPECT_EQ(sets[0].args.at(1), kItemValue);
  EXPECT_EQ(sets[1].args.at(1), 12);
  EXPECT_EQ(sets[2].args.at(1), 1);
  std::vector<int64_t> setter_slots{sets[0].args[0], sets[1].args[0], sets[2].args[0]};
  // Sorted, because the test fixes which three slots are used but not which setter sits on which
  // slot.
  std::sort(setter_slots.begin(), setter_slots.end());
  EXPECT_EQ(setter_slots, (std::vector<int64_t>{5, 13, 14}));
  std::vector<Call> places = record_.Named("Place");
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].args.at(1), kOwner);
  EXPECT_EQ(places[0].args.at(2), 321);
  EXPECT_EQ(places[0].args.at(3), 2);
  EXPECT_EQ(places[1].args.at(3), 1);
  EXPECT_NE(places[0].args[0], places[1].args[0]);
  // The cloud instance already exists after Create, before the controller's Init.
  EXPECT_EQ(cloud_->Record()->Count("CreateVeldraInstance"), 1u);

  // The display manager is present, not polymorphic, and never called.
  ihost::WindowInfo window{};
  EXPECT_EQ(controller_->ChangeWindowInfo(&window), 0);
  EXPECT_EQ(controller_->ChangeWindowInfo(nullptr), 1);

  // Controller Init: the cloud record, the registration.
  VeldraInitArgs args = InitArgs();
  // An Init without a sink is refused with 1 and leaves nothing behind: the next Init succeeds,
  // and the cloud sees exactly one.
  EXPECT_EQ(controller_->Init(&args, nullptr), 1);
  ASSERT_EQ(controller_->Init(&args, &sink_), 0);
  std::vector<Call> init = cloud_->Record()->Named("Init");
  ASSERT_EQ(init.size(), 1u);
  // The cloud's Init runs inside the controller's Init on the caller's thread, so no wait is
  // needed.
  EXPECT_EQ(init[0].thread, test_thread_);
  // Since InitArgs sets each value to its index, the list reads as a map. Field 2 at byte 8 holds
  // value 2, field 5 at byte 20 already holds value 8, and field 14 at byte 56 holds value 17.
  // Value 5 is found further on, at byte 64.
  const int32_t expected[] = {0, 0, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(Read<int32_t>(init[0].bytes, i * 4), expected[i]) << i;
  EXPECT_EQ(Read<uint8_t>(init[0].bytes, 60), 1);
  EXPECT_EQ(Read<int32_t>(init[0].bytes, 64), 5);
  EXPECT_EQ(record_.Named("RegisterDataNotify").at(0).args, (std::vector<int64_t>{3, 1}));
  // A second Init answers 0 but is not passed on, as the count below shows.
  EXPECT_EQ(controller_->Init(&args, &sink_), 0);
  EXPECT_EQ(cloud_->Record()->Count("Init"), 1u);
}

// A std::function crosses from the host into the plug-in by value: the
// plug-in destroys it during the call (what it captured goes with it) and
// never calls it.
TEST_F(IndependentHost, AddCallbackDestroysTheHostsCallbackInThePluginWithoutCallingIt) {
  CreateController();
  // The use count is the probe: 2 while the host's function holds its copy, 1 once that copy is
  // destroyed.
  auto captured = std::make_shared<int>(0);
  int calls = 0;
  std::function<void()> callback = [captured, &calls] { ++calls; };
  ASSERT_EQ(captured.use_count(), 2);
  // After the move the host's variable no longer holds the capture. If the plug-in kept the
  // function, or a copy of it, the count below would stay above 1.
  EXPECT_EQ(object_->AddCallback(std::move(callback)), 0);
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_EQ(calls, 0);
}

// Follows one job from StartJob to Release and checks the data at each hand-over: configuration to
// encoder, job record to cloud, camera frame to encoder, encoded packet to cloud. Thread ids show
// which steps share a thread.
TEST_F(IndependentHost, JobSendsCameraFramesThroughTheEncoderToTheCloud) {
  BringUp();
  StartJobArgs args{};
  for (int32_t i = 0; i < 11; ++i) args.values[i] = i + 1;
  args.use_hardware = 1;
  args.value_45 = 0x2D;
  // The refused calls come first, so the later checks also show that they started nothing: the
  // cloud sees one StartJob in all.
  StartJobArgs zero{};
  EXPECT_EQ(controller_->StartJob(&zero), 1);
  EXPECT_EQ(controller_->StartJob(nullptr), 1);
  ASSERT_EQ(controller_->StartJob(&args), 0);

  EXPECT_EQ(record_.Count("StartOutput"), 1u);
  EXPECT_EQ(record_.Named("CreateEncoder").at(0).args, (std::vector<int64_t>{4}));
  Call init = record_.Named("InitEncoder").at(0);
  EXPECT_EQ(std::string(init.bytes.begin(), init.bytes.end()), "veldra_video_encoder.log");
  // Defaults handed to the configuration source before it overwrites them.
  const std::vector<uint8_t> defaults = record_.Named("GetLiveVideoConfig").at(0).bytes;
  const int32_t default_values[] = {30, 1, 1920, 1080, 1920, 1080};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Read<int32_t>(defaults, i * 4), default_values[i]) << i;
  EXPECT_EQ(Read<uint8_t>(defaults, 24), 1);
  EXPECT_EQ(Read<int32_t>(defaults, 40), 4);
  EXPECT_EQ(Read<int32_t>(defaults, 44), 3000);
  // These are the values the source answered with: 1280 x 720 and 2500 where the defaults had 1920
  // x 1080 and 3000. The encoder is thus set up from the host's configuration.
  const std::vector<uint8_t> info = record_.Named("SetEncoderInfo").at(0).bytes;
  EXPECT_EQ(Read<int32_t>(info, 0), 50);
  EXPECT_EQ(Read<int32_t>(info, 4), 1280);
  EXPECT_EQ(Read<int32_t>(info, 8), 720);
  EXPECT_EQ(Read<int32_t>(info, 12), 2500);
  EXPECT_EQ(Read<uint8_t>(info, 16), 0);
  EXPECT_EQ(Read<int32_t>(info, 20), 7);

  const std::vector<uint8_t> start = cloud_->Record()->Named("StartJob").at(0).bytes;
  // The first eight job values pass in order: byte 0 holds 1 and byte 28 holds 8. The picture size
  // that follows is the one the encoder was given.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Read<int32_t>(start, i * 4), i + 1) << i;
  EXPECT_EQ(Read<int32_t>(start, 32), 0);
  EXPECT_EQ(Read<int32_t>(start, 36), 1280);
  EXPECT_EQ(Read<int32_t>(start, 40), 720);
  EXPECT_EQ(Read<uint32_t>(start, 44), 25u);
  EXPECT_EQ(Read<int32_t>(start, 48), 2500);
  EXPECT_EQ(Read<int32_t>(start, 52), 2);
  EXPECT_EQ(Read<int32_t>(start, 56), 44100);
  EXPECT_EQ(Read<int32_t>(start, 60), 4);
  // The remaining job values sit further back: 9 at byte 64 and 11 at byte 72, matching values[8]
  // and values[10].
  EXPECT_EQ(Read<int32_t>(start, 64), 9);
  EXPECT_EQ(Read<int32_t>(start, 72), 11);
  EXPECT_EQ(Read<uint8_t>(start, 76), 0x2D);

  // Results reach the host on one thread of the plug-in's, in order.
  ASSERT_TRUE(record_.WaitFor("OnEncoderKind"));
  Call kind = record_.Named("OnEncoderKind").at(0);
  EXPECT_EQ(kind.args, (std::vector<int64_t>{4}));
  EXPECT_NE(kind.thread, test_thread_);
  JobResult started{0, "started"};
  uint64_t cloud_thread =
      OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->StartJobCallback(&started); });
  ASSERT_TRUE(record_.WaitFor("OnStartJobResult"));
  Call result = record_.Named("OnStartJobResult").at(0);
  EXPECT_EQ(result.args, (std::vector<int64_t>{0}));
  EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.end()), "started");
  // The cloud's callback does not call the host directly: the result moves to the thread that also
  // reported the encoder kind.
  EXPECT_EQ(result.thread, kind.thread);
  EXPECT_NE(result.thread, cloud_thread);
  EXPECT_EQ(controller_->StartJob(&args), 0);  // already started
  EXPECT_EQ(cloud_->Record()->Count("StartJob"), 1u);

  // A 1920 x 1080 NV12 frame is encoded as it is, on a worker thread.
  CameraFrame frame = CameraFrame::Nv12(1920, 1080, 0x30, 4242);
  ASSERT_TRUE(PushUntilEncoded(frame, 1));
  Call encode = record_.Named("EncodeFrame").at(0);
  // Encoding runs neither on the thread that handed the frame over nor on the one that delivers
  // results, so a slow encoder holds up neither.
  EXPECT_NE(encode.thread, test_thread_);
  EXPECT_NE(encode.thread, kind.thread);
  EXPECT_EQ(Read<uint32_t>(encode.bytes, offsetof(VirtualCameraVideoFrame, line_size)), 1920u);
  EXPECT_EQ(Read<uint32_t>(encode.bytes, offsetof(VirtualCameraVideoFrame, line_size) + 4), 1920u);
  EXPECT_EQ(Read<int32_t>(encode.bytes, offsetof(VirtualCameraVideoFrame, one)), 1);
  EXPECT_EQ(Read<int64_t>(encode.bytes, offsetof(VirtualCameraVideoFrame, timestamp)), 4242);
  // The encoder double records the frame record, then the first 16 bytes of plane 0, then the
  // packet it was handed. Equal bytes show that the picture was not altered.
  EXPECT_EQ(std::vector<uint8_t>(encode.bytes.begin() + sizeof(VirtualCameraVideoFrame),
                                 encode.bytes.begin() + sizeof(VirtualCameraVideoFrame) + 16),
            std::vector<uint8_t>(frame.record.data[0], frame.record.data[0] + 16));
  // Offset of the packet within those recorded bytes, past the frame record and the 16 picture
  // bytes.
  const size_t packet_at = sizeof(VirtualCameraVideoFrame) + 16;
  EXPECT_EQ(Read<int32_t>(encode.bytes, packet_at + offsetof(EncodedVideoPacket, value_24)), 30);
  EXPECT_EQ(Read<int32_t>(encode.bytes, packet_at + offsetof(EncodedVideoPacket, value_28)), 1);
  EXPECT_EQ(Read<int64_t>(encode.bytes, packet_at + offsetof(EncodedVideoPacket, capture_time)), 4242);

  ASSERT_TRUE(cloud_->Record()->WaitFor("SendVideoPacket"));
  Call packet = cloud_->Record()->Named("SendVideoPacket").at(0);
  // The worker that encoded the frame sends the packet itself, with no further hand-over.
  EXPECT_EQ(packet.thread, encode.thread);
  EXPECT_EQ(Read<int32_t>(packet.bytes, 0), 7);
  // The encoder's output is the six characters of ENCODE, recorded after the packet's own fields.
  EXPECT_EQ(Read<uint32_t>(packet.bytes, offsetof(VideoPacketInfo, size)), 6u);
  EXPECT_EQ(Read<int64_t>(packet.bytes, offsetof(VideoPacketInfo, time_a)), 111);
  EXPECT_EQ(Read<int64_t>(packet.bytes, offsetof(VideoPacketInfo, time_b)), 222);
  // The camera frame's timestamp, 4242, comes through the encoder unchanged as the capture time.
  EXPECT_EQ(Read<int64_t>(packet.bytes, offsetof(VideoPacketInfo, capture_time)), 4242);
  EXPECT_EQ(std::string(packet.bytes.begin() + sizeof(VideoPacketInfo), packet.bytes.end()), "ENCODE");

  // EndJob: the output stops, the encoder goes before the host hears the end.
  EXPECT_EQ(controller_->EndJob(), 0);
  EXPECT_EQ(cloud_->Record()->Count("EndJob"), 1u);
  EXPECT_GE(record_.Count("StopOutput"), 1u);
  ASSERT_TRUE(record_.WaitFor("OnEndJobResult"));
  std::vector<Call> calls = record_.Calls();
  // calls.size() stands for not found. If the encoder were never destroyed, `destroyed` would keep
  // that value and the comparison below would fail.
  size_t destroyed = calls.size(), ended = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    // Takes the first DestroyEncoder, while the next line keeps the last OnEndJobResult.
    if (calls[i].name == "DestroyEncoder" && destroyed == calls.size()) destroyed = i;
    if (calls[i].name == "OnEndJobResult") ended = i;
  }
  EXPECT_LT(destroyed, ended);
  Call end = calls[ended];
  EXPECT_EQ(end.args, (std::vector<int64_t>{0}));
  EXPECT_EQ(std::string(end.bytes.begin(), end.bytes.end()), "no error.");
  EXPECT_EQ(end.thread, kind.thread);

  // Release ends every object the controller holds.
  object_->Release();
  // Set to null so that TearDown does not release the object a second time.
  object_ = nullptr;
  EXPECT_EQ(cloud_->Record()->Count("Release"), 1u);
  EXPECT_EQ(record_.Named("UnregisterDataNotify").at(0).args, (std::vector<int64_t>{77}));
  EXPECT_EQ(record_.Count("CameraOutput.Release"), 1u);
  EXPECT_EQ(record_.Count("Item.Release"), 1u);
}

// Whether the library at `path` is mapped in the process; takes no
// reference of its own.
bool IsLoaded(const char* path) {
#if defined(_WIN32)
  std::wstring wide(path, path + std::strlen(path));
  // GetModuleHandleW wants backslashes in a path, while a path from the build may hold forward
  // slashes.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return GetModuleHandleW(wide.c_str()) != nullptr;
#else
  // RTLD_NOLOAD gives a handle if the library is already there and null otherwise; it never loads
  // anything.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this the question itself
  // would keep the library mapped.
  dlclose(handle);
  return true;
#endif
}

// The host releases the controller from inside SendVideoFrame on the
// plug-in's worker, and unloads the plug-in while the teardown is still
// inside the plug-in's last call into the host (DestroyEncoder): the
// teardown goes on in code that is still mapped, since its thread holds the
// library, and the library goes once that thread has left it.
TEST_F(IndependentHost, UnloadedDuringATeardownTheLibraryStaysUntilItsThreadLeft) {
  // Two hooks fix the order of events: on_send_ releases the object on the worker, and on_destroy_
  // holds the teardown until the test has closed the plug-in. The records Released,
  // InsideDestroyEncoder and Unloaded are the signals between the threads.
  BringUp();
  StartJobAndConfirm();
  // Type 1 lets camera frames reach the virtual camera, so that SendVideoFrame, and with it the
  // hook, runs on the plug-in's worker.
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(1), 0);
  // Nothing of the host's calls into the plug-in is left but the frame.
  service_->Release();
  service_ = nullptr;
  // Runs on the worker, inside the plug-in's own call into the host. Released is recorded once
  // Release has returned, so Release must not wait for the worker it is called from.
  camera_output_.on_send_ = [this] {
    object_->Release();
    record_.Add("Released");
  };
  // Keeps the teardown inside the host until Unloaded is recorded. When it returns, control goes
  // back into the plug-in after the host gave up its reference.
  encoders_.hardware().on_destroy_ = [this] {
    record_.Add("InsideDestroyEncoder");
    EXPECT_TRUE(record_.WaitFor("Unloaded", 1, kWaitSeconds));
  };
  CameraFrame camera = CameraFrame::Nv12(1920, 1080, 0x22, 777);
  ASSERT_EQ(controller_->SendVirtualCameraVideo(&camera.record), 0);
  ASSERT_TRUE(record_.WaitFor("Released"));
  // Cleared only after Released is seen, because the hook on the worker reads object_ until then.
  object_ = nullptr;
  controller_ = nullptr;
  ASSERT_TRUE(record_.WaitFor("InsideDestroyEncoder"));
  const uint64_t teardown_thread = record_.Named("InsideDestroyEncoder").at(0).thread;
  // The teardown does not run on the worker that called Release but on another thread.
  EXPECT_NE(teardown_thread, record_.Named("Released").at(0).thread);
  EXPECT_TRUE(plugin_->Close());  // the host's own reference, the last it has
  // Lets the waiting hook go on; it has to come after Close, or the teardown could finish before
  // the unload.
  record_.Add("Unloaded");

  bool gone = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The thread's end leaves no record to wait for, so the module itself is polled, for 10 seconds
  // at most.
  while (!(gone = !IsLoaded(IHOST_PLUGIN_LIBRARY)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(gone) << "the plug-in stayed loaded after its teardown thread ended";
  EXPECT_EQ(cloud_->LiveObjects(), 0);
  EXPECT_EQ(record_.Count("CameraOutput.Release"), 1u);
}

// Sends pulled frames in under different settings and counts what arrives at three receivers: the
// sink, the applet item and the virtual camera. The counts add up through the test, so a new step
// changes the numbers expected after it.
TEST_F(IndependentHost, PulledVideoReachesTheSinkTheAppletItemAndTheVirtualCamera) {
  // CameraOutput keeps 16 bytes of each of the first two planes after the record.
  const size_t kY = sizeof(VirtualCameraVideoFrame), kUV = kY + 16;
  BringUp();
  // With type 2 the virtual camera is fed from the pulled video; type 1, further down, feeds it
  // from the camera frames.
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(2), 0);
  EXPECT_EQ(controller_->GetVirtualCameraVideoType(), 2);

  // NV12 takes one and a half bytes a pixel: 1920 * 1080 * 3 / 2 is 3110400. It already has the
  // virtual camera's size, so its bytes should arrive as they are.
  PulledFrame nv12(7, 1920, 1080, 1920 * 1080 * 3 / 2);
  uint64_t cloud_thread =
      OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(&nv12.record); });
  // Read without a wait: the three receivers are called on the cloud's thread before the callback
  // returns.
  Call sink = record_.Named("OnVideoData").at(0);
  EXPECT_EQ(sink.thread, cloud_thread);
  EXPECT_EQ(Read<uint32_t>(sink.bytes, 0), 500u);
  // The sink gets the library's own pointer, not a copy, so a host must not keep it beyond the
  // call.
  EXPECT_EQ(Read<const uint8_t*>(sink.bytes, offsetof(VideoDataNotifyInfo, data)), nv12.block.get());
  EXPECT_EQ(Read<uint32_t>(sink.bytes, offsetof(VideoDataNotifyInfo, width)), 1920u);
  // The code is translated for the host: a pulled 7 becomes 1 here, and a pulled 3 becomes 2 for
  // the I420 frame below.
  EXPECT_EQ(Read<int32_t>(sink.bytes, offsetof(VideoDataNotifyInfo, format)), 1);
  Call applet = record_.Named("SetVideoData").at(0);
  EXPECT_EQ(applet.thread, cloud_thread);
  EXPECT_EQ(applet.args, (std::vector<int64_t>{1920, 1080, 3, 1920, 0, 1}));
  Call sent = record_.Named("SendVideoFrame").at(0);
  EXPECT_EQ(sent.thread, cloud_thread);
  EXPECT_EQ(Read<uint32_t>(sent.bytes, offsetof(VirtualCameraVideoFrame, line_size)), 1920u);
  EXPECT_EQ(Read<int64_t>(sent.bytes, offsetof(VirtualCameraVideoFrame, timestamp)), 500);
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + kY, sent.bytes.begin() + kY + 16),
            std::vector<uint8_t>(nv12.block.get(), nv12.block.get() + 16));

  // A uniform 640 x 480 I420 frame, scaled to 1920 x 1080 NV12.
  PulledFrame i420(3, 640, 480, 640 * 480 * 3 / 2);
  // The luma plane takes 307200 bytes, U follows with 76800, and V starts at 384000. One value for
  // a whole plane makes the scaled result the same whichever way pixels are blended.
  std::memset(i420.block.get(), 0x50, 640 * 480);
  std::memset(i420.block.get() + 640 * 480, 0x60, 640 * 480 / 4);
  std::memset(i420.block.get() + 640 * 480 * 5 / 4, 0x70, 640 * 480 / 4);
  OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(&i420.record); });
  EXPECT_EQ(Read<int32_t>(record_.Named("OnVideoData").at(1).bytes, offsetof(VideoDataNotifyInfo, format)), 2);
  EXPECT_EQ(record_.Named("SetVideoData").at(1).args.at(2), 4);
  sent = record_.Named("SendVideoFrame").at(1);
  EXPECT_EQ(Read<uint32_t>(sent.bytes, offsetof(VirtualCameraVideoFrame, line_size) + 4), 1920u);
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + kY, sent.bytes.begin() + kY + 4),
            (std::vector<uint8_t>{0x50, 0x50, 0x50, 0x50}));
  // NV12 keeps chroma in one plane, so the separate U and V values come out alternating.
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + kUV, sent.bytes.begin() + kUV + 4),
            (std::vector<uint8_t>{0x60, 0x70, 0x60, 0x70}));

  // Applet video off: the item gets nothing more.
  EXPECT_EQ(controller_->SetAppletVideoEnabled(false), 0);
  EXPECT_FALSE(controller_->GetAppletVideoEnabled());
  OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(&nv12.record); });
  // Still the two calls from before, while the virtual camera has its third frame: the switch
  // affects the applet item alone.
  EXPECT_EQ(record_.Count("SetVideoData"), 2u);
  EXPECT_EQ(record_.Count("SendVideoFrame"), 3u);

  // Type 1: pulled video stays away from the virtual camera; camera frames
  // reach it from a worker thread.
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(1), 0);
  OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(&nv12.record); });
  EXPECT_EQ(record_.Count("OnVideoData"), 4u);
  // The sink got its fourth frame, but the virtual camera stays at three.
  EXPECT_EQ(record_.Count("SendVideoFrame"), 3u);
  CameraFrame camera = CameraFrame::Nv12(1920, 1080, 0x22, 777);
  ASSERT_EQ(controller_->SendVirtualCameraVideo(&camera.record), 0);
  // Camera frames take the way through a worker, so here the test has to wait for the fourth call.
  ASSERT_TRUE(record_.WaitFor("SendVideoFrame", 4));
  sent = record_.Named("SendVideoFrame").at(3);
  EXPECT_NE(sent.thread, test_thread_);
  EXPECT_NE(sent.thread, cloud_thread);
  EXPECT_EQ(Read<int64_t>(sent.bytes, offsetof(VirtualCameraVideoFrame, timestamp)), 777);
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + kY, sent.bytes.begin() + kY + 16),
            std::vector<uint8_t>(camera.record.data[0], camera.record.data[0] + 16));
}

// Raises the notifications from one cloud thread, then checks the two ways they take: audio,
// events A and B and the statistics arrive on that same thread, the others on the plug-in's own.
TEST_F(IndependentHost, CloudNotificationsReachTheSinkAndTheStatistics) {
  BringUp();
  AudioDataInfo audio{1, 2, 3, 4.5f};
  EventAInfo event_a{5, 6};
  EventBInfo event_b{};
  event_b.b0 = 7;
  event_b.b4 = 8;
  event_b.b8 = 9;
  const int32_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t value_a = 99;
  // The result carries no text, so the path to the host also has to cope with a null message.
  JobResult keep{3, nullptr};
  uint64_t cloud_thread = OnCloudThread([&](Veldra::IVeldraNotify* notify) {
    notify->AudioDataCallback(&audio);
    notify->EventACallback(&event_a);
    notify->EventBCallback(&event_b);
    notify->StatsBlockCallback(block);
    notify->StatsValueACallback(&value_a);
    notify->StatsValueBCallback(10);
    notify->StatsValueCCallback(11);
    notify->StatsValueDCallback(12);
    notify->StatsValueECallback(13);
    notify->StatsDoubleACallback(2.5);
    notify->StatsDoubleBCallback(3.5);
    notify->EventDCallback(1);
    notify->EventCCallback(42);
    notify->SignalHandShakeReady();
    notify->KeepAliveCallback(&keep);
  });

  Call audio_call = record_.Named("OnAudioData").at(0);
  EXPECT_EQ(audio_call.thread, cloud_thread);
  // The record arrives byte for byte.
  EXPECT_EQ(audio_call.bytes, BytesOf(&audio));
  EXPECT_EQ(record_.Named("OnEventA").at(0).bytes, BytesOf(&event_a));
  EXPECT_EQ(record_.Named("OnEventA").at(0).thread, cloud_thread);
  std::vector<uint8_t> b = record_.Named("OnEventB").at(0).bytes;
  // Compared field by field: b4 starts at byte 4, and the bytes between it and b0 are padding.
  EXPECT_EQ(Read<uint8_t>(b, 0), 7);
  EXPECT_EQ(Read<int32_t>(b, 4), 8);
  EXPECT_EQ(Read<int32_t>(b, 8), 9);

  std::vector<std::vector<int64_t>> ints;
  for (const Call& call : record_.Named("ReportIntStat")) {
    EXPECT_EQ(call.thread, cloud_thread);
    ints.push_back(call.args);
  }
  // Pairs of statistic number and value, in the order of the calls. The eight block entries take
  // 15 to 22 and value A takes 23. The next four do not run in order: 10 goes to 27, 11 to 29, 12
  // to 26 and 13 to 28.
  EXPECT_EQ(ints, (std::vector<std::vector<int64_t>>{{15, 1}, {16, 2}, {17, 3}, {18, 4}, {19, 5}, {20, 6},
                                                     {21, 7}, {22, 8}, {23, 99}, {27, 10}, {29, 11},
                                                     {26, 12}, {28, 13}}));
  std::vector<std::pair<int64_t, double>> doubles;
  for (const Call& call : record_.Named("ReportDoubleStat")) {
    // Filtered to the two numbers this test raises, so that other double statistics do not disturb
    // the comparison.
    if (call.args.at(0) == 34 || call.args.at(0) == 35) doubles.emplace_back(call.args[0], call.real);
  }
  EXPECT_EQ(doubles, (std::vector<std::pair<int64_t, double>>{{35, 2.5}, {34, 3.5}}));

  // Event C, the hand-shake and the keep-alive come on the plug-in's thread.
  ASSERT_TRUE(record_.WaitFor("OnKeepAliveResult"));
  Call event_c = record_.Named("OnEventC").at(0);
  EXPECT_EQ(event_c.args, (std::vector<int64_t>{42}));
  EXPECT_NE(event_c.thread, cloud_thread);
  EXPECT_NE(event_c.thread, test_thread_);
  EXPECT_EQ(record_.Named("OnHandShakeReady").at(0).thread, event_c.thread);
  EXPECT_EQ(record_.Named("OnKeepAliveResult").at(0).args, (std::vector<int64_t>{3}));
}

// Covers the way from host to cloud: requests A to F go through the controller, encoded packets
// through the notification registered with the data source. Distinct numbers in the fields show
// where each one ends up.
TEST_F(IndependentHost, RequestsAndHostPacketsPassToTheCloudObject) {
  BringUp();
  RequestAInfo a{};
  a.a0 = 1;
  a.a4 = 2;
  a.a8 = 3;
  a.a12 = 4;
  for (int i = 0; i < 16; ++i) a.block[i] = static_cast<uint8_t>(0xA0 + i);
  a.a32 = 5;
  a.a36 = 6;
  RequestBInfo b{};
  b.b0 = 1;
  b.b4 = 5;
  b.b8 = 6;
  b.b12 = 7;
  b.b13 = 8;
  RequestCInfo c{1, 2, 3};
  RequestDInfo d{4, 5};
  RequestEInfo e{6};
  EXPECT_EQ(controller_->SendVeldraRequestA(&a), 0);
  EXPECT_EQ(controller_->SendVeldraRequestB(&b), 0);
  EXPECT_EQ(controller_->SendVeldraRequestC(&c), 0);
  EXPECT_EQ(controller_->SendVeldraRequestD(&d), 0);
  EXPECT_EQ(controller_->SendVeldraRequestE(&e), 0);
  EXPECT_EQ(controller_->SendVeldraRequestF(3, 4), 0);
  Recorder& cloud = *cloud_->Record();
  std::vector<uint8_t> got = cloud.Named("RequestA").at(0).bytes;
  EXPECT_EQ(Read<int32_t>(got, 0), 1);
  EXPECT_EQ(Read<int32_t>(got, 8), 3);
  // This field is read as a single byte; the 16-byte block starts after it at offset 16.
  EXPECT_EQ(Read<uint8_t>(got, 12), 4);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 16, got.begin() + 32),
            std::vector<uint8_t>(a.block, a.block + 16));
  EXPECT_EQ(Read<int32_t>(got, 36), 6);
  got = cloud.Named("RequestB").at(0).bytes;
  EXPECT_EQ(Read<uint8_t>(got, 0), 1);
  EXPECT_EQ(Read<int32_t>(got, 4), 5);
  EXPECT_EQ(Read<int32_t>(got, 8), 6);
  EXPECT_EQ(Read<uint8_t>(got, 12), 7);
  EXPECT_EQ(Read<uint8_t>(got, 13), 8);
  // C, D and E go through byte for byte, so the whole records are compared.
  EXPECT_EQ(cloud.Named("RequestC").at(0).bytes, BytesOf(&c));
  EXPECT_EQ(cloud.Named("RequestD").at(0).bytes, BytesOf(&d));
  EXPECT_EQ(cloud.Named("RequestE").at(0).bytes, BytesOf(&e));
  EXPECT_EQ(cloud.Named("RequestF").at(0).args, (std::vector<int64_t>{3, 4}));

  // The data source hands host packets to the registered notification.
  ASSERT_NE(source_.notify_, nullptr);
  uint8_t bytes[4] = {'P', 'K', 'T', '!'};
  EncodedVideoPacket packet{};
  packet.data = bytes;
  packet.size = 4;
  packet.time_a = 10;
  packet.time_b = 20;
  packet.value_40 = 30;
  packet.capture_time = 40;
  source_.notify_->OnVideoOriginData(&packet);
  source_.notify_->OnAudioOriginData(&packet);
  got = cloud.Named("SendVideoPacket").at(0).bytes;
  // The packet's value_40 becomes the first field of what the cloud receives.
  EXPECT_EQ(Read<int32_t>(got, 0), 30);
  EXPECT_EQ(Read<uint32_t>(got, offsetof(VideoPacketInfo, size)), 4u);
  EXPECT_EQ(Read<int64_t>(got, offsetof(VideoPacketInfo, time_b)), 20);
  EXPECT_EQ(Read<int64_t>(got, offsetof(VideoPacketInfo, capture_time)), 40);
  EXPECT_EQ(std::string(got.begin() + sizeof(VideoPacketInfo), got.end()), "PKT!");
  got = cloud.Named("SendAudioPacket").at(0).bytes;
  // The audio record carries the host's own pointer, so the data must stay valid for as long as
  // the cloud reads it.
  EXPECT_EQ(Read<const uint8_t*>(got, 0), bytes);
  EXPECT_EQ(Read<uint32_t>(got, offsetof(AudioPacketInfo, size)), 4u);
  EXPECT_EQ(Read<int64_t>(got, offsetof(AudioPacketInfo, time)), 10);
  EXPECT_EQ(Read<int64_t>(got, offsetof(AudioPacketInfo, capture_time)), 40);

  // Missing records are not read through.
  controller_->SendVeldraRequestA(nullptr);
  controller_->SendVeldraRequestB(nullptr);
  controller_->SendVeldraRequestC(nullptr);
  controller_->SendVeldraRequestD(nullptr);
  controller_->SendVeldraRequestE(nullptr);
  source_.notify_->OnVideoOriginData(nullptr);
  source_.notify_->OnAudioOriginData(nullptr);
}

// Bad camera frames: a result code, no crash, no read past the host's planes,
// and the path still carries the next good frame.
struct BadCameraFrame {
  const char* name;
  int32_t format;
  uint32_t width, height, line_size;
  std::vector<size_t> planes;
  std::vector<int32_t> results;  // any of these; 1 where the frame cannot be read safely
};


// The dimensions are chosen against size arithmetic too: 65536 rows of 262144 bytes make 2 to the
// power of 34, which is 0 in 32 bits and would seem to fit a 64-byte plane. Where several results
// are listed, the frame may be taken or refused.
const BadCameraFrame kBadCameraFrames[] = {
    {"format 0", 0, 640, 480, 640, {640 * 480}, {8}},
    {"format 17", 17, 640, 480, 640, {640 * 480}, {8}},
    {"format 0xFFFFFFFF", -1, 640, 480, 640, {640 * 480}, {8}},
    {"width 0", 1, 0, 480, 640, {640 * 480, 320 * 240, 320 * 240}, {0, 1, 8}},
    {"height 0", 1, 640, 0, 640, {1, 1, 1}, {0, 1, 8}},
    {"line size 0", 1, 640, 480, 0, {640 * 480, 320 * 240, 320 * 240}, {1, 8}},
    {"huge I420 with small planes", 1, 100000, 100000, 100000, {64, 64, 64}, {8}},
    {"huge BGRA with small planes", 7, 65536, 65536, 262144, {64}, {8}},
    {"odd I420 641 x 481", 1, 641, 481, 641, {641 * 481, 321 * 241, 321 * 241}, {0, 1, 8}},
    {"odd NV12 641 x 481", 2, 641, 481, 641, {641 * 481, 642 * 241}, {0, 1, 8}},
    {"I420 without its chroma planes", 1, 640, 480, 640, {640 * 480}, {1, 8}},
    {"line size above the width", 4, 640, 480, 1280, {1280 * 480}, {0}},
    {"NV12 of the staged size with a wider line", 2, 1920, 1080, 3840, {3840 * 1080, 3840 * 540}, {0}},
};

// Each bad frame goes down both camera paths, to the cloud and to the virtual camera. A good frame
// before and after shows that the paths worked and still do.
TEST_F(IndependentHost, BadCameraFramesGetAResultAndLeaveThePathsWorking) {
  BringUp();
  StartJobAndConfirm();
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(1), 0);
  EXPECT_EQ(controller_->SendVeldraVideo(nullptr, false), 1);
  EXPECT_EQ(controller_->SendVirtualCameraVideo(nullptr), 1);
  CameraFrame good = CameraFrame::Nv12(1920, 1080);
  ASSERT_TRUE(PushUntilEncoded(good, 1));
  for (const BadCameraFrame& bad : kBadCameraFrames) {
    SCOPED_TRACE(bad.name);
    CameraFrame frame(bad.format, bad.width, bad.height, bad.line_size, bad.planes);
    // The constructor set the first line size alone, and NV12 reads its second plane with one as
    // well.
    if (bad.format == 2) frame.record.line_size[1] = bad.line_size;
    int32_t pushed = controller_->SendVeldraVideo(&frame.record, true);
    int32_t to_camera = controller_->SendVirtualCameraVideo(&frame.record);
    EXPECT_TRUE(std::find(bad.results.begin(), bad.results.end(), pushed) != bad.results.end()) << pushed;
    EXPECT_TRUE(std::find(bad.results.begin(), bad.results.end(), to_camera) != bad.results.end()) << to_camera;
    // Let the worker take the frame (or not) before the buffers go.
    record_.WaitForChange(0.05);
  }
  // Some of the frames in the table may be taken and encoded, so the count is read afresh and only
  // an increase is asked for.
  size_t encoded = record_.Count("EncodeFrame");
  EXPECT_TRUE(PushUntilEncoded(good, encoded + 1));
  size_t sent = record_.Count("SendVideoFrame");
  // The virtual camera's worker may be busy too and drop the frame, so it is offered again, as in
  // PushUntilEncoded.
  for (int attempt = 0; attempt < 500 && record_.Count("SendVideoFrame") == sent; ++attempt) {
    EXPECT_EQ(controller_->SendVirtualCameraVideo(&good.record), 0);
    record_.WaitForChange(0.01);
  }
  EXPECT_GT(record_.Count("SendVideoFrame"), sent);
}

// Bad pulled records: no crash, no read past the library's block, each
// non-null record still reaches the sink, unknown codes go nowhere else.
struct BadPulledRecord {
  const char* name;
  int32_t format;
  uint32_t width, height;
  size_t size;
  bool with_data;
  // True asks for nothing: the frame may or may not be shown. False requires that neither the
  // virtual camera nor the applet item gets a call.
  bool reaches_camera_allowed;
};

// Mostly the block is smaller than the picture needs: the short NV12 holds 100 bytes of 3110400.
// The odd I420 frame is complete, with chroma rounded up: 641 * 481 + 2 * 321 * 241 is 463043
// bytes, more than the 462481 that width * height * 3 / 2 gives.
const BadPulledRecord kBadPulledRecords[] = {
    {"null data", 7, 1920, 1080, 1920 * 1080 * 3 / 2, false, true},
    {"size 0", 7, 1920, 1080, 0, true, true},
    {"short NV12", 7, 1920, 1080, 100, true, true},
    {"short I420", 3, 640, 480, 1000, true, true},
    {"short I420 of the destination size", 3, 1920, 1080, 4096, true, true},
    {"NV12 width 0", 7, 0, 1080, 64, true, true},
    {"I420 height 0", 3, 640, 0, 64, true, true},
    {"huge NV12 with a small block", 7, 100000, 100000, 64, true, true},
    {"odd I420 641 x 481", 3, 641, 481, 641 * 481 + 2 * 321 * 241, true, true},
    {"code 5", 5, 640, 480, 640 * 480 * 3 / 2, true, false},
    {"code 20", 20, 640, 480, 640 * 480 * 4, true, false},
    {"code 19", 19, 640, 480, 640 * 480 * 4, true, false},
    {"code -1", -1, 640, 480, 640 * 480 * 3 / 2, true, false},
};

// Runs each record through the callback with the virtual camera on type 2, the setting under which
// pulled video could reach every receiver.
TEST_F(IndependentHost, BadPulledRecordsAreSurvivedAndGoodOnesStillArrive) {
  BringUp();
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(2), 0);
  // A null record is dropped before the sink, unlike the bad records below, which do reach it.
  OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(nullptr); });
  EXPECT_EQ(record_.Count("OnVideoData"), 0u);
  for (const BadPulledRecord& bad : kBadPulledRecords) {
    SCOPED_TRACE(bad.name);
    PulledFrame frame(bad.format, bad.width, bad.height, bad.size, bad.with_data);
    // Taken anew for each record, since earlier ones may or may not have reached the camera and
    // the applet item.
    size_t sink = record_.Count("OnVideoData"), camera = record_.Count("SendVideoFrame"),
           applet = record_.Count("SetVideoData");
    OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(&frame.record); });
    EXPECT_EQ(record_.Count("OnVideoData"), sink + 1);
    if (!bad.reaches_camera_allowed) {
      EXPECT_EQ(record_.Count("SendVideoFrame"), camera);
      EXPECT_EQ(record_.Count("SetVideoData"), applet);
    }
  }
  PulledFrame good(7, 1920, 1080, 1920 * 1080 * 3 / 2);
  size_t camera = record_.Count("SendVideoFrame");
  OnCloudThread([&](Veldra::IVeldraNotify* notify) { notify->VideoDataCallback(&good.record); });
  // Exactly one more, without a wait, as the pulled path calls the virtual camera before the
  // callback returns.
  EXPECT_EQ(record_.Count("SendVideoFrame"), camera + 1);
}

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
// The shipped DLL, loaded by path, called as an MSVC-built host and cloud
// library call it: from threads whose stack is aligned to 4 bytes only (the
// trampoline is tests/controller/skewed_stack_call.cpp). The camera frames'
// hand-over and the pulled path that scales, I420 and NV12, answer and send
// what the same calls on an aligned stack give.
#if defined(_MSC_VER)
extern "C" void IhostCallOnSkewedStack(uint32_t skew, void (*fn)(void*), void* arg);
#pragma comment(linker, "/alternatename:_IhostCallOnSkewedStack=_VeldraCallOnSkewedStack")
#else
// The asm label names the symbol exactly as the assembler code defines it, without the underscore
// that 32-bit Windows puts before C names.
extern "C" void IhostCallOnSkewedStack(uint32_t skew, void (*fn)(void*), void* arg) __asm__(
    "veldra_call_on_skewed_stack");
#endif

class IndependentHostSkewedStack : public IndependentHost, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Wraps a callable for the trampoline, which takes a function pointer and one argument. `call`
  // lives in this frame, so it must have run by the time the trampoline returns.
  template <typename Call>
  static void OnStack(uint32_t skew, Call call) {
    IhostCallOnSkewedStack(skew, [](void* raw) { (*static_cast<Call*>(raw))(); }, &call);
  }
};

// Uses the same call on an aligned stack as the yardstick for the pulled path. The camera paths
// are checked by their results and by the frames that arrive.
TEST_P(IndependentHostSkewedStack, CameraAndPulledPathsGiveWhatAnAlignedCallGives) {
  const uint32_t skew = GetParam();
  BringUp();
  StartJobAndConfirm();

  // Pulled frames that need scaling, first from an aligned stack, then from
  // the skewed one; both sends carry the same bytes.
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(2), 0);
  // Neither size is 1920 x 1080, so both frames have to go through the scaler.
  PulledFrame i420(3, 640, 480, 640 * 480 * 3 / 2);
  PulledFrame nv12(7, 1280, 720, 1280 * 720 * 3 / 2);
  for (PulledFrame* frame : {&i420, &nv12}) {
    const size_t before = record_.Count("SendVideoFrame");
    // Skew 0 comes first, so the record at `before` is the aligned one and the next is the skewed
    // one.
    for (uint32_t s : {0u, skew}) {
      OnCloudThread([&](Veldra::IVeldraNotify* notify) {
        // The stack is shifted on the cloud's thread, inside the work, since that is the thread on
        // which the callback runs and scales.
        OnStack(s, [&] { notify->VideoDataCallback(&frame->record); });
      });
    }
    ASSERT_EQ(record_.Count("SendVideoFrame"), before + 2);
    // Equal lengths are checked first; the records themselves are left out of the comparison
    // below, as they hold pointers.
    EXPECT_EQ(record_.Named("SendVideoFrame").at(before + 1).bytes.size(),
              record_.Named("SendVideoFrame").at(before).bytes.size());
    const std::vector<uint8_t> aligned = record_.Named("SendVideoFrame").at(before).bytes;
    const std::vector<uint8_t> skewed = record_.Named("SendVideoFrame").at(before + 1).bytes;
    // The record's plane pointers and line sizes, then the first bytes of
    // the planes the output keeps.
    EXPECT_EQ(std::vector<uint8_t>(skewed.begin() + sizeof(VirtualCameraVideoFrame), skewed.end()),
              std::vector<uint8_t>(aligned.begin() + sizeof(VirtualCameraVideoFrame), aligned.end()));
  }

  // Camera frames handed over on the skewed stack reach the virtual camera
  // and the encoder from the plug-in's workers.
  ASSERT_EQ(controller_->SetVirtualCameraVideoType(1), 0);
  CameraFrame camera = CameraFrame::Nv12(1280, 720, 0x21, 900);
  const size_t shown = record_.Count("SendVideoFrame");
  // Starts at -1, so a call that never ran cannot pass for a result of 0.
  int32_t to_camera = -1;
  OnStack(skew, [&] { to_camera = controller_->SendVirtualCameraVideo(&camera.record); });
  EXPECT_EQ(to_camera, 0);
  EXPECT_TRUE(record_.WaitFor("SendVideoFrame", shown + 1));
  const size_t encoded = record_.Count("EncodeFrame");
  // A busy worker drops frames, so the frame is offered up to 500 times, each time from the skewed
  // stack.
  for (int attempt = 0; attempt < 500 && record_.Count("EncodeFrame") == encoded; ++attempt) {
    int32_t to_cloud = -1;
    OnStack(skew, [&] { to_cloud = controller_->SendVeldraVideo(&camera.record, false); });
    EXPECT_EQ(to_cloud, 0);
    record_.WaitForChange(0.01);
  }
  EXPECT_GT(record_.Count("EncodeFrame"), encoded);
}

// 4, 8 and 12 are the offsets from a 16-byte boundary that a stack aligned to 4 bytes can have.
// The suffixes By4, By8 and By12 name the failing one in the test output.
INSTANTIATE_TEST_SUITE_P(Skews, IndependentHostSkewedStack, ::testing::Values(4u, 8u, 12u),
                         [](const ::testing::TestParamInfo<uint32_t>& param_info) {
                           return "By" + std::to_string(param_info.param);
                         });
#endif

}  // namespace
}  // namespace ihost
