// The cloud library loader: which library it loads from the SDK root folder,
// what it resolves, what it logs and in which order, and that it leaves the
// search paths and the loaded libraries as it found them.
//
// Failures write one line of the loader's own before the failure message (the
// reason: an unusable root folder, or the loading seam's error text), so the
// failure sequences below expect that line, matched by its beginning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "fake_veldra_control.h"
#include "log_capture.h"
#include "platform/native_library.h"
#include "utils.h"
#include "veldra_interfaces.h"
#include "veldra_log.h"
#include "veldra_sdk/veldra_sdk.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kRootVariable[] = "ORVANE_ROOT_PATH";
constexpr char kInitLine[] = "20000 VeldraSdk::Init: Load and Init veldra sdk.";
constexpr char kFailureLine[] =
    "40000 VeldraSdk::InitDll: Load veldra sdk dll or some interface invalid.";
constexpr char kUninitLine[] = "20000 VeldraSdk::Uninit: UnInit veldra sdk.";
constexpr char kUnloadLine[] = "20000 VeldraSdk::UnInitDll: Unload veldra sdk dll.";

// Sets ORVANE_ROOT_PATH (to an empty value too) while it lives, then puts
// back what was there before.
class ScopedRootPath {
 public:
  explicit ScopedRootPath(const std::string& value) {
    if (const char* previous = std::getenv(kRootVariable)) previous_ = previous;
    Set(value.c_str());
  }
  ~ScopedRootPath() { Set(previous_ ? previous_->c_str() : nullptr); }
  ScopedRootPath(const ScopedRootPath&) = delete;
  ScopedRootPath& operator=(const ScopedRootPath&) = delete;

 private:
  static void Set(const char* value) {  // null removes the variable
#if defined(_WIN32)
    SetEnvironmentVariableA(kRootVariable, value);
#else
    if (value != nullptr) {
      setenv(kRootVariable, value, 1);
    } else {
      unsetenv(kRootVariable);
    }
#endif
  }

  std::optional<std::string> previous_;
};

std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(static_cast<uint32_t>(c) < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

std::string LibraryIn(const std::string& root) {
  return root + "/" + Narrow(platform::NativeLibraryFileName(L"sdk_veldra"));
}

// Whether the library at `path` is mapped into this process. Sanitizer builds
// keep libraries mapped after their unload, and Windows is not checked: there
// the answer says nothing and the checks are skipped. A library that an
// earlier test in the same process used may stay mapped too, so an unload is
// checked only for a library that was not mapped when the test began.
#if !defined(_WIN32)
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}
#else
bool IsLoaded(const std::string&) { return false; }
#endif

bool UnloadIsObservable(const std::string& path) {
#if defined(_WIN32) || defined(VELDRA_KEEP_LIBRARIES_LOADED)
  (void)path;
  return false;
#else
  return !IsLoaded(path);
#endif
}

class LoaderTest : public ::testing::Test {
 protected:
  // The loader's lines, in order, as "<level> <function>: <text>".
  std::vector<std::string> LoaderLines() const {
    std::vector<std::string> lines;
    for (const fakes::CapturedLogLine& line : capture_.lines()) {
      if (line.source_file != veldra_log::kSourceSdk) continue;
      lines.push_back(std::to_string(line.level) + " " + line.function + ": " + Narrow(line.text));
    }
    return lines;
  }

  fakes::LogCapture capture_;
};

TEST_F(LoaderTest, InitLoadsTheLibraryAndResolvesItsEntryPoint) {
  ScopedRootPath root(VELDRA_TEST_SDK_ROOT);
  const size_t search_paths_before = GetSearchPathCountForTesting();
  VeldraSdk sdk;
  ASSERT_TRUE(sdk.Init());
  EXPECT_THAT(LoaderLines(), ElementsAre(kInitLine));
  EXPECT_EQ(GetSearchPathCountForTesting(), search_paths_before);

  VeldraSdkApi* api = sdk.GetApi();
  ASSERT_NE(api, nullptr);
  ASSERT_NE(api->module, nullptr);
  ASSERT_NE(api->create, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(api->create),
            platform::GetFunctionPointer(api->module, kCreateVeldraInstanceName, nullptr));

  // The entry point is the library's: calling it makes a cloud object there,
  // whose own dependency was found beside it.
  std::string error;
  auto get_control = reinterpret_cast<FakeVeldraGetControlFunction>(
      platform::GetFunctionPointer(api->module, kFakeVeldraGetControlName, &error));
  ASSERT_NE(get_control, nullptr) << error;
  fake_veldra::FakeVeldraControl* control = get_control();
  control->Reset();
  Veldra::IVeldra* cloud = api->create();
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(control->CreateCount(), 1);
  EXPECT_EQ(control->DependencyValue(), fake_veldra::kDependencyValue);
  cloud->Release();
  EXPECT_EQ(control->LiveObjects(), 0);

  EXPECT_TRUE(sdk.Uninit());
}

// A load or a lookup that fails: the reason, the failure message, and the
// unload when a library had been loaded. Nothing is kept and the search path
// added for the load is gone again.
TEST_F(LoaderTest, FailedLoadOrLookupLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string root;
    std::string reason_prefix;
    bool loaded;
  };
  const Case cases[] = {
      {"no library in the folder", VELDRA_TEST_EMPTY_ROOT,
       "40000 VeldraSdk::InitDll: Load library '" + LibraryIn(VELDRA_TEST_EMPTY_ROOT) +
           "' failed: ",
       false},
      {"library without the entry point", VELDRA_TEST_SDK_ROOT_NOEXPORT,
       "40000 VeldraSdk::InitDll: Resolve 'CreateVeldraInstance' in library '" +
           LibraryIn(VELDRA_TEST_SDK_ROOT_NOEXPORT) + "' failed: ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    ScopedRootPath root(c.root);
    const size_t search_paths_before = GetSearchPathCountForTesting();
    const bool check_unload = UnloadIsObservable(LibraryIn(c.root));
    VeldraSdk sdk;
    EXPECT_FALSE(sdk.Init());

    const std::vector<std::string> lines = LoaderLines();
    ASSERT_EQ(lines.size(), c.loaded ? 4u : 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], kInitLine);
    EXPECT_THAT(lines[1], StartsWith(c.reason_prefix));
    EXPECT_EQ(lines[2], kFailureLine);
    if (c.loaded) {
      EXPECT_EQ(lines[3], kUnloadLine);
    }

    EXPECT_EQ(sdk.GetApi(), nullptr);
    EXPECT_EQ(GetSearchPathCountForTesting(), search_paths_before);
    if (check_unload) {
      EXPECT_FALSE(IsLoaded(LibraryIn(c.root)));
    }
  }
}

// Hands the loader's buffer exactly the characters of `content` (with a
// terminator only when they leave room for one) and returns `result`, while
// it lives.
class ScopedRootPathWriter {
 public:
  ScopedRootPathWriter(std::wstring content, uint32_t result) : content_(std::move(content)), result_(result) {
    SetRootPathWriterForTesting(&Write, this);
  }
  ~ScopedRootPathWriter() { SetRootPathWriterForTesting(nullptr, nullptr); }
  ScopedRootPathWriter(const ScopedRootPathWriter&) = delete;
  ScopedRootPathWriter& operator=(const ScopedRootPathWriter&) = delete;

 private:
  static uint32_t Write(wchar_t* buffer, uint32_t capacity, void* user_data) {
    const auto* self = static_cast<const ScopedRootPathWriter*>(user_data);
    const size_t count = std::min<size_t>(self->content_.size(), capacity);
    std::copy(self->content_.begin(), self->content_.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    if (count < capacity) buffer[count] = L'\0';
    return self->result_;
  }

  const std::wstring content_;
  const uint32_t result_;
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The real folder followed by "/." (and one "/" more where needed, so that
// the name always ends in "."; Windows refuses a folder name ending in a
// separator) up to exactly `size` characters: it still names the real folder.
std::string PaddedRoot(const std::string& real_root, size_t size) {
  std::string padded = real_root;
  if ((size - padded.size()) % 2 != 0) padded += "/";
  while (padded.size() < size) padded += "/.";
  return padded;
}

// The root folder is judged by the buffer, never by the call's result (which
// only words the refusal of an empty buffer): it is used when it ends before
// the buffer's last character, so that it cannot have been cut off there,
// and it is an absolute path. An unterminated, full, empty or relative one
// loads nothing (a cut one names another folder; an empty or relative one
// would lead to a library at the top of the file system or to one found
// through the working folder).
struct RootFolderCase {
  const char* name;
  std::wstring (*content)();
  uint32_t result;
  const char* reason;  // null: the library loads
};

void PrintTo(const RootFolderCase& c, std::ostream* os) { *os << c.name; }

class LoaderRootFolderTest : public LoaderTest, public ::testing::WithParamInterface<RootFolderCase> {};

TEST_P(LoaderRootFolderTest, IsJudgedByTheBuffer) {
  const RootFolderCase& c = GetParam();
  const std::wstring content = c.content();
  ScopedRootPathWriter writer(content, c.result);
  const size_t search_paths_before = GetSearchPathCountForTesting();
  VeldraSdk sdk;
  const std::vector<std::string> expected_lines =
      c.reason ? std::vector<std::string>{kInitLine, std::string("40000 VeldraSdk::InitDll: ") + c.reason, kFailureLine}
               : std::vector<std::string>{kInitLine};
  EXPECT_EQ(sdk.Init(), c.reason == nullptr);
  EXPECT_THAT(LoaderLines(), ::testing::ElementsAreArray(expected_lines));
  EXPECT_EQ(sdk.GetApi() != nullptr, c.reason == nullptr);
  EXPECT_EQ(GetSearchPathCountForTesting(), search_paths_before);
  sdk.Uninit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderRootFolderTest,
    ::testing::Values(
        // A result that claims more than the buffer holds does not matter.
        RootFolderCase{"Of510CharactersLoads", [] { return Wide(PaddedRoot(VELDRA_TEST_SDK_ROOT, 510)); }, 4000,
                       nullptr},
        // What a library that cuts a longer folder down to its buffer leaves.
        RootFolderCase{"Of511CharactersMayBeCutOff", [] { return Wide(PaddedRoot(VELDRA_TEST_SDK_ROOT, 511)); },
                       511, "Veldra sdk root folder fills its 512 characters and may be cut off: not loading."},
        RootFolderCase{"Of512CharactersWithoutTerminator",
                       [] { return Wide(PaddedRoot(VELDRA_TEST_SDK_ROOT, 512)); }, 0,
                       "Veldra sdk root folder fills its 512 characters without a terminator: not loading."},
        RootFolderCase{"Empty", [] { return std::wstring(); }, 0,
                       "Veldra sdk root folder '' is not usable (empty or not absolute): not loading."},
        RootFolderCase{"EmptyForAFolderThatDoesNotFit", [] { return std::wstring(); }, 700,
                       "Veldra sdk root folder does not fit in its 512 characters (700 needed): not loading."},
        RootFolderCase{"Relative", [] { return std::wstring(L"relative/sdk-root"); }, 17,
                       "Veldra sdk root folder 'relative/sdk-root' is not usable (empty or not absolute): not "
                       "loading."}),
    [](const ::testing::TestParamInfo<RootFolderCase>& param_info) { return std::string(param_info.param.name); });

// A root folder longer than the loader's buffer, from the utility library
// itself: cut off at 511 characters it would still name the real folder, so
// only a refusal of a folder that does not fit keeps the library unloaded.
TEST_F(LoaderTest, ARootFolderLongerThanItsBufferLoadsNothing) {
  const std::string long_root = PaddedRoot(VELDRA_TEST_SDK_ROOT, 600);
  ScopedRootPath root(long_root);
  const bool check_unload = UnloadIsObservable(LibraryIn(VELDRA_TEST_SDK_ROOT));
  VeldraSdk sdk;
  EXPECT_FALSE(sdk.Init());
  EXPECT_THAT(LoaderLines(),
              ElementsAre(kInitLine,
                          "40000 VeldraSdk::InitDll: Veldra sdk root folder does not fit in its 512 characters (601 "
                          "needed): not loading.",
                          kFailureLine));
  EXPECT_EQ(sdk.GetApi(), nullptr);
  if (check_unload) {
    EXPECT_FALSE(IsLoaded(LibraryIn(VELDRA_TEST_SDK_ROOT)));
  }
  sdk.Uninit();
}

// The loading seam's failure text names the path, which may hold any
// character: it reaches the log as it was, not as bytes that the utility
// library widens by its code page.
TEST_F(LoaderTest, FailureTextsKeepTheirNonAsciiCharacters) {
  const std::wstring root = Wide(VELDRA_TEST_EMPTY_ROOT) + L"/caf\u00e9-\u4e2d-\U0001F600";
  ScopedRootPathWriter writer(root, static_cast<uint32_t>(root.size()));
  VeldraSdk sdk;
  EXPECT_FALSE(sdk.Init());
  const std::wstring path = root + L"/" + platform::NativeLibraryFileName(L"sdk_veldra");
  const std::wstring expected_start = L"Load library '" + path + L"' failed: cannot load '" + path + L"': ";
  std::vector<std::wstring> texts;
  for (const fakes::CapturedLogLine& line : capture_.lines()) {
    if (line.function == "VeldraSdk::InitDll" && line.level == 40000) texts.push_back(line.text);
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].substr(0, expected_start.size()), expected_start);
}

TEST_F(LoaderTest, UninitUnloadsOnceAndThenOnlyLogs) {
  ScopedRootPath root(VELDRA_TEST_SDK_ROOT);
  const bool check_unload = UnloadIsObservable(LibraryIn(VELDRA_TEST_SDK_ROOT));
  VeldraSdk sdk;
  ASSERT_TRUE(sdk.Init());
  capture_.Clear();

  EXPECT_TRUE(sdk.Uninit());
  EXPECT_THAT(LoaderLines(), ElementsAre(kUninitLine, kUnloadLine));
  EXPECT_EQ(sdk.GetApi(), nullptr);
  if (check_unload) {
    EXPECT_FALSE(IsLoaded(LibraryIn(VELDRA_TEST_SDK_ROOT)));
  }

  capture_.Clear();
  EXPECT_TRUE(sdk.Uninit());
  EXPECT_THAT(LoaderLines(), ElementsAre(kUninitLine));
  EXPECT_EQ(sdk.GetApi(), nullptr);
}

TEST_F(LoaderTest, DestructionGivesUpTheLibraryWithoutUnloadingIt) {
  ScopedRootPath root(VELDRA_TEST_SDK_ROOT);
  platform::NativeLibrary module = nullptr;
  {
    VeldraSdk sdk;
    ASSERT_TRUE(sdk.Init());
    ASSERT_NE(sdk.GetApi(), nullptr);
    module = sdk.GetApi()->module;
    capture_.Clear();
  }
  EXPECT_THAT(LoaderLines(), IsEmpty());
#if !defined(_WIN32)
  EXPECT_TRUE(IsLoaded(LibraryIn(VELDRA_TEST_SDK_ROOT)));
#endif
  platform::UnloadNativeLibrary(module);
}

}  // namespace
