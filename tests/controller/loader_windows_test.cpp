// The cloud library loader on Windows, with the real LoadLibraryExW and
// AddDllDirectory: the fake cloud library's dependency lies only in the SDK
// root folder, which Windows does not search by itself
// (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS). The loader adds the folder for the load
// (AddSearchPath), so the dependency is found there, and removes it again
// (RemoveSearchPath), after which the same load fails once more.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "fake_veldra_library.h"
#include "utils.h"
#include "veldra_sdk/veldra_sdk.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRootVariable[] = L"ORVANE_ROOT_PATH";
constexpr wchar_t kCloudLibraryName[] = L"sdk_veldra.dll";
constexpr wchar_t kDependencyName[] = L"sdk_veldra_dep.dll";

// Loads `path` the way the loader's seam does, without any folder added.
HMODULE LoadWithDefaultDirectories(const std::wstring& path) {
  return ::LoadLibraryExW(fs::path(path).make_preferred().c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

bool IsLoaded(const wchar_t* name) { return ::GetModuleHandleW(name) != nullptr; }

// The folder of the loaded module `name`, or nothing when it is not loaded.
std::optional<fs::path> FolderOfLoaded(const wchar_t* name) {
  const HMODULE module = ::GetModuleHandleW(name);
  if (module == nullptr) return std::nullopt;
  std::wstring file(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
  file.resize(length);
  return fs::path(file).parent_path();
}

// Sets ORVANE_ROOT_PATH (wide) while it lives, then puts back what was there.
class ScopedRootPath {
 public:
  explicit ScopedRootPath(const std::wstring& value) {
    std::wstring previous(32768, L'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(kRootVariable, previous.data(), static_cast<DWORD>(previous.size()));
    if (length > 0 && length < previous.size()) previous_ = previous.substr(0, length);
    ::SetEnvironmentVariableW(kRootVariable, value.c_str());
  }
  ~ScopedRootPath() { ::SetEnvironmentVariableW(kRootVariable, previous_ ? previous_->c_str() : nullptr); }
  ScopedRootPath(const ScopedRootPath&) = delete;
  ScopedRootPath& operator=(const ScopedRootPath&) = delete;

 private:
  std::optional<std::wstring> previous_;
};

// A copy of the fake SDK root folder (the library and its dependency) in a
// folder whose name needs UTF-16, under the temporary folder; removed, with
// what it holds, when the copy goes.
class WideNamedRootCopy {
 public:
  WideNamedRootCopy() {
    folder_ = fs::temp_directory_path() /
              (L"veldra-loader-" + std::to_wstring(::GetCurrentProcessId())) /
              L"SDK r\u00f6\u00f6t \u4e91 \u03a9";
    fs::create_directories(folder_);
    for (const wchar_t* name : {kCloudLibraryName, kDependencyName}) {
      fs::copy_file(fs::path(fakes::FakeSdkRoot()) / name, folder_ / name,
                    fs::copy_options::overwrite_existing);
    }
  }
  ~WideNamedRootCopy() {
    std::error_code ignored;
    fs::remove_all(folder_.parent_path(), ignored);
  }
  WideNamedRootCopy(const WideNamedRootCopy&) = delete;
  WideNamedRootCopy& operator=(const WideNamedRootCopy&) = delete;

  std::wstring root() const { return folder_.wstring(); }

 private:
  fs::path folder_;
};

// The fake SDK root folder as the build names it: "Z:/.../tests/sdk_root".
std::wstring RootAsBuilt() { return fakes::FakeSdkRoot(); }

TEST(LoaderWindows, TheDependencyIsNotFoundWithoutTheRootFolderOnTheSearchPath) {
  ASSERT_FALSE(IsLoaded(kDependencyName)) << "the test needs a process without the library";

  const HMODULE module = LoadWithDefaultDirectories(fakes::CloudLibraryPath(RootAsBuilt()));
  const DWORD error = ::GetLastError();
  EXPECT_EQ(module, nullptr) << "the dependency was found outside the root folder";
  if (module != nullptr) ::FreeLibrary(module);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(IsLoaded(kDependencyName));
}

struct RootCase {
  const char* name;
  // The root folder to load from; `copy` is there for a root that needs one.
  std::wstring (*make)(std::optional<WideNamedRootCopy>& copy);
};

void PrintTo(const RootCase& c, std::ostream* out) { *out << c.name; }

class LoaderWindowsRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(LoaderWindowsRoot, DependencyIsFoundInTheRootFolderOnlyWhileTheLoaderLoads) {
  ASSERT_FALSE(IsLoaded(kDependencyName)) << "the test needs a process without the library";
  std::optional<WideNamedRootCopy> copy;
  const std::wstring root = GetParam().make(copy);
  ScopedRootPath root_path(root);

  const size_t search_paths_before = GetSearchPathCountForTesting();
  VeldraSdk sdk;
  ASSERT_TRUE(sdk.Init());
  ASSERT_NE(sdk.GetApi(), nullptr);
  EXPECT_NE(sdk.GetApi()->create, nullptr);
  // The dependency came from the root folder, and the folder was taken off
  // the search path again once the load was over.
  const std::optional<fs::path> dependency_folder = FolderOfLoaded(kDependencyName);
  ASSERT_TRUE(dependency_folder.has_value());
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(*dependency_folder, fs::path(root), error))
      << ::testing::PrintToString(dependency_folder->wstring()) << " " << error.message();
  EXPECT_EQ(GetSearchPathCountForTesting(), search_paths_before);

  sdk.Uninit();
  ASSERT_FALSE(IsLoaded(kDependencyName)) << "the unload must take the dependency with it";

  // The same file, loaded without the loader, misses its dependency again.
  const HMODULE again = LoadWithDefaultDirectories(fakes::CloudLibraryPath(root));
  const DWORD again_error = ::GetLastError();
  EXPECT_EQ(again, nullptr) << "the root folder is still on the search path";
  if (again != nullptr) ::FreeLibrary(again);
  EXPECT_EQ(again_error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(
    Roots, LoaderWindowsRoot,
    ::testing::Values(
        RootCase{"ForwardSlashes", [](std::optional<WideNamedRootCopy>&) { return RootAsBuilt(); }},
        RootCase{"Backslashes",
                 [](std::optional<WideNamedRootCopy>&) {
                   return fs::path(RootAsBuilt()).make_preferred().wstring();
                 }},
        RootCase{"NonAsciiFolderName",
                 [](std::optional<WideNamedRootCopy>& copy) {
                   copy.emplace();
                   return copy->root();
                 }}),
    [](const ::testing::TestParamInfo<RootCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
