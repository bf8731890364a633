// The plug-in's entry as the host sees it: the export GetLiveService, the
// service it returns and the service's provider, through their interfaces,
// their log lines and the calls they make into the host's objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_host_context.h"
#include "log_capture.h"
#include "platform/native_library.h"
#include "service_interfaces.h"
#include "veldra_log.h"
#include "veldra_provider.h"
#include "veldra_service.h"

// The export, compiled into this test from veldra_entry.cpp.
extern "C" Service::IService* GetLiveService();

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Exercises the plug-in from GetLiveService down: a service makes its provider when index 0 is
// first asked for, and the provider makes controllers with the host context it was given. Most
// ownership checks read the captured log, where construction and destruction lines show how often
// and in what order objects lived and died. Services are ended by Release, either through this
// deleter or by hand where the log must be read afterwards. The last test repeats the basic checks
// on the built library, which must stay loaded until its service has been released.
struct ReleaseService {
  void operator()(Service::IService* service) const { service->Release(); }
};
using ServicePtr = std::unique_ptr<Service::IService, ReleaseService>;

std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(static_cast<uint32_t>(c) < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// The service's and the provider's lines, in order, as
// "<source> <level> <function>: <text>" with the source file's last name.
std::vector<std::string> EntryLines(const fakes::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const fakes::CapturedLogLine& line : capture.lines()) {
    const char* source = nullptr;
    if (line.source_file == veldra_log::kSourceService) source = "service";
    if (line.source_file == veldra_log::kSourceProvider) source = "provider";
    // Drops lines from other sources, such as the controller's, so exact lists can be compared
    // even when a controller was created.
    if (source == nullptr) continue;
    // For example "service 20000 Service::VeldraService::Init: Init VeldraService...", the form
    // the constants below are written in.
    lines.push_back(std::string(source) + " " + std::to_string(line.level) + " " + line.function +
                    ": " + Narrow(line.text));
  }
  return lines;
}

// Whole formatted lines, so a change of level, function name or spelling in the plug-in has to be
// made here too.
constexpr char kConstructService[] =
    "service 20000 Service::VeldraService::VeldraService: Construct VeldraService...";
constexpr char kInitService[] = "service 20000 Service::VeldraService::Init: Init VeldraService...";
constexpr char kDestroyService[] =
    "service 20000 Service::VeldraService::~VeldraService: Destory VeldraService...";
constexpr char kConstructProvider[] =
    "provider 20000 Core::VeldraProvider::VeldraProvider: Construct VeldraProvider...";
constexpr char kDestroyProvider[] =
    "provider 20000 Core::VeldraProvider::~VeldraProvider: Destory VeldraProvider...";
constexpr char kCreate[] =
    "provider 20000 Core::VeldraProvider::Create: Create veldra service instance...";

// True when `wanted` appears in `texts` in this order, other lines between.
bool ContainsInOrder(const std::vector<std::wstring>& texts,
                     std::initializer_list<std::wstring_view> wanted) {
  // One pass that moves on only at a match: wanted {A, B} is found in A, X, B but not in B, A. A
  // text uses up one wanted entry at most, and an empty list is always found.
  auto next = wanted.begin();
  for (const std::wstring& text : texts) {
    if (next != wanted.end() && text == *next) ++next;
  }
  return next == wanted.end();
}

std::string Joined(const std::vector<std::wstring>& texts) {
  std::string joined;
  for (const std::wstring& text : texts) joined += "\n  " + Narrow(text);
  return joined;
}

// Shared by the export compiled into this test and the one in the loaded library, so both must
// give the same answers.
void ExpectServiceConstants(Service::IService* service) {
  EXPECT_EQ(service->GetKind(), 2);
  EXPECT_STREQ(service->GetId(), "veldra");
  EXPECT_STREQ(service->GetName(), "Veldra");
  EXPECT_STREQ(service->GetDisplayName(), "Veldra");
  EXPECT_STREQ(service->GetVersion(), "1.0.0");
  // The host may read the description as a narrow or as a wide string.
  const char* description = service->GetDescription();
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(description, "");
  // Starts as a non-zero character, so the check below passes only if the copied bytes are zero.
  wchar_t first_wide = L'x';
  // Reads sizeof(wchar_t) bytes, two on Windows and usually four elsewhere, so the description
  // needs that much zeroed storage; the single terminator of a narrow "" would not be enough.
  // Copying also avoids reading the char pointer through a wrongly typed or misaligned one.
  std::memcpy(&first_wide, description, sizeof(first_wide));
  EXPECT_EQ(first_wide, L'\0');
}

void ExpectProviderConstants(Core::IProvider* provider) {
  EXPECT_STREQ(provider->GetId(), "veldra-provider");
  EXPECT_STREQ(provider->GetName(), "Veldra Provider");
  EXPECT_EQ(provider->GetProviderKind(), 6);
  EXPECT_STREQ(provider->GetDisplayName(), "Veldra Provider");
  EXPECT_EQ(provider->GetValueA(), 0);
  EXPECT_EQ(provider->GetKind(), 2);
}

// Both services are alive when the pointers are compared, so different addresses really mean
// different objects.
TEST(EntryGetLiveService, EachCallGivesANewServiceWithItsOwnProvider) {
  ServicePtr first(GetLiveService());
  ServicePtr second(GetLiveService());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());

  Core::IProvider* first_provider = first->GetProvider(0);
  Core::IProvider* second_provider = second->GetProvider(0);
  ASSERT_NE(first_provider, nullptr);
  ASSERT_NE(second_provider, nullptr);
  EXPECT_NE(first_provider, second_provider);

  // Ending one service leaves the other one and its provider as they were.
  first.reset();
  // Asked again after the first service ended: the same provider must come back and still answer.
  EXPECT_EQ(second->GetProvider(0), second_provider);
  ExpectProviderConstants(second_provider);
}

TEST(EntryService, ServiceAndProviderAnswerTheirConstants) {
  ServicePtr service(GetLiveService());
  ASSERT_NE(service, nullptr);
  ExpectServiceConstants(service.get());
  Core::IProvider* provider = service->GetProvider(0);
  ASSERT_NE(provider, nullptr);
  ExpectProviderConstants(provider);
}

// The wrong indexes are asked before index 0, so the zero count shows that they neither return a
// provider nor create one as a side effect.
TEST(EntryService, OnlyIndexZeroGivesTheProviderAndAlwaysTheSameOne) {
  fakes::LogCapture capture;
  ServicePtr service(GetLiveService());
  for (int32_t index : {1, -1, 2, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(service->GetProvider(index), nullptr) << "index " << index;
  }
  EXPECT_EQ(capture.CountText(L"Construct VeldraProvider..."), 0u);

  Core::IProvider* provider = service->GetProvider(0);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(service->GetProvider(1), nullptr);
  EXPECT_EQ(service->GetProvider(0), provider);
  // Still one construction after two requests for index 0 and another for index 1.
  EXPECT_EQ(capture.CountText(L"Construct VeldraProvider..."), 1u);
}

TEST(EntryService, ProviderKeepsTheHostContextCurrentWhenItWasMade) {
  // Declared before the service, so the contexts are destroyed after it and the pointers it holds
  // stay valid to the end.
  fakes::FakeHostContext replaced, current, later;
  ServicePtr service(GetLiveService());
  EXPECT_TRUE(service->Init(&replaced));
  EXPECT_TRUE(service->Init(&current));  // a later Init replaces the context
  // The interface does not show the context; the cast to the concrete class reaches the test
  // accessor.
  auto* provider = static_cast<Core::VeldraProvider*>(service->GetProvider(0));
  ASSERT_NE(provider, nullptr);
  EXPECT_TRUE(service->Init(&later));  // too late for the provider made already
  ASSERT_EQ(service->GetProvider(0), provider);
  EXPECT_EQ(provider->host_context_for_testing(), &current);

  // A new controller asks the provider's context for the host's objects.
  Service::IServiceObject* controller = provider->Create(1, 100);
  ASSERT_NE(controller, nullptr);
  // The pointer comparison above shows what is stored; this shows what is used, since creating a
  // controller must query `current` and leave the other two untouched.
  EXPECT_THAT(current.requested_ids(), ::testing::Not(IsEmpty()));
  EXPECT_THAT(replaced.requested_ids(), IsEmpty());
  EXPECT_THAT(later.requested_ids(), IsEmpty());
  // Nothing else here owns the controller, so it is released by hand while the provider and its
  // context still exist.
  controller->Release();
}

TEST(EntryService, LogsItsLifeAndEndsItsProviderAfterItself) {
  fakes::LogCapture capture;
  Service::IService* service = GetLiveService();
  ASSERT_NE(service, nullptr);
  // A null context is accepted, and Init still reports success.
  EXPECT_TRUE(service->Init(nullptr));
  ASSERT_NE(service->GetProvider(0), nullptr);
  // A raw pointer and an explicit Release, because the destruction lines must be in the log before
  // it is compared.
  service->Release();
  // The service's destruction line comes before the provider's: the service logs first and lets go
  // of its provider after that.
  EXPECT_THAT(EntryLines(capture), ElementsAre(kConstructService, kInitService, kConstructProvider,
                                               kDestroyService, kDestroyProvider));
}

// The service deletes the provider it holds; a provider the host released
// before must not be deleted again (a double delete aborts the sanitizer
// builds and shows as a second destruction line in the others).
TEST(EntryProviderRelease, ServiceOwnedProviderIsDeletedExactlyOnce) {
  // The two cases differ only in whether index 0 is asked for again after the provider was
  // released.
  struct Case {
    const char* name;
    bool ask_again_after_release;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"released, then the service ends",
       false,
       {kConstructService, kConstructProvider, kDestroyProvider, kDestroyService}},
      {"released, asked for again, then the service ends",
       true,
       {kConstructService, kConstructProvider, kDestroyProvider, kConstructProvider,
        kDestroyService, kDestroyProvider}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the lines of one do not run into the next.
    fakes::LogCapture capture;
    Service::IService* service = GetLiveService();
    ASSERT_NE(service, nullptr);
    Core::IProvider* provider = service->GetProvider(0);
    ASSERT_NE(provider, nullptr);
    // The host may end the provider early. The service must then forget it, so the provider's
    // destruction line comes before the service's and is not repeated.
    provider->Release();
    if (c.ask_again_after_release) {
      // Must be a newly built provider, which the second construction line proves. Its address
      // would prove nothing, as the allocator may hand out the freed one again.
      Core::IProvider* again = service->GetProvider(0);
      ASSERT_NE(again, nullptr);
      // Calls through the new pointer, so a stale one would be used here and not merely compared
      // with null.
      ExpectProviderConstants(again);
    }
    service->Release();
    EXPECT_THAT(EntryLines(capture), ElementsAreArray(c.lines));
  }
}

TEST(EntryProviderRelease, ProviderWithoutServiceDeletesItself) {
  fakes::LogCapture capture;
  // On the heap because Release deletes it. The fixture's Create() keeps its provider on the stack
  // and therefore never calls Release on it.
  Core::IProvider* provider = new Core::VeldraProvider(nullptr);
  provider->Release();
  EXPECT_THAT(EntryLines(capture), ElementsAre(kConstructProvider, kDestroyProvider));
}

TEST(EntryProvider, CreateWithoutHostContextGivesAControllerThatReleases) {
  ServicePtr service(GetLiveService());
  EXPECT_TRUE(service->Init(nullptr));
  Core::IProvider* provider = service->GetProvider(0);
  ASSERT_NE(provider, nullptr);

  // Starts after the service and provider were made, so their construction lines are left out and
  // kCreate is the only entry line.
  fakes::LogCapture capture;
  Service::IServiceObject* controller = provider->Create(1, 100);
  ASSERT_NE(controller, nullptr);
  EXPECT_THAT(EntryLines(capture), ElementsAre(kCreate));
  // Looks at the unfiltered texts, since the second and third lines are not among the service's
  // and provider's own. Other lines may stand between them, but the order must hold.
  EXPECT_TRUE(ContainsInOrder(capture.Texts(), {L"Create veldra service instance...",
                                                L"Construct veldra service.",
                                                L"Init veldra service..."}))
      << Joined(capture.Texts());
  // Even without a host context the controller must offer its interface at index 0 and allow a
  // normal release.
  EXPECT_NE(controller->QueryController(0), nullptr);
  controller->Release();
}

// The shared library as the host loads it: by path, through its one export.
TEST(EntryPluginLibrary, LoadedByPathServesANewServiceThroughItsExport) {
  const std::string file = VELDRA_TEST_PLUGIN_FILE;
  std::string error;
  // The path is widened char by char, which is right only for an ASCII path.
  platform::NativeLibrary library =
      platform::LoadNativeLibrary(std::wstring(file.begin(), file.end()), &error);
  ASSERT_NE(library, nullptr) << error;
  auto get_live_service = reinterpret_cast<GetLiveServiceFunction>(
      platform::GetFunctionPointer(library, kGetLiveServiceName, &error));
  ASSERT_NE(get_live_service, nullptr) << error;
  // This test has its own copy of the export. Equal addresses would mean that the lookup had found
  // that copy and the library was not being tested.
  EXPECT_NE(get_live_service, &GetLiveService) << "the library's own export, not this test's";

  {
    // The library writes through the same utility library as the host.
    fakes::LogCapture capture;
    // Held by hand, not in a ServicePtr, and released below: the service's code lies in the
    // library, so it has to be gone before the unload.
    Service::IService* service = get_live_service();
    ASSERT_NE(service, nullptr);
    ExpectServiceConstants(service);
    Core::IProvider* provider = service->GetProvider(0);
    ASSERT_NE(provider, nullptr);
    ExpectProviderConstants(provider);
    service->Release();
    EXPECT_THAT(EntryLines(capture),
                ElementsAre(kConstructService, kConstructProvider, kDestroyService,
                            kDestroyProvider));
  }
  // Comes after the inner scope, when the service, its provider and the capture are finished; a
  // later call into the service would run unmapped code.
  platform::UnloadNativeLibrary(library);
}

}  // namespace
