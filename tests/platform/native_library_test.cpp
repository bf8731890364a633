/*
 * Loads a small library built beside the test through the platform layer, then resolves a function
 * in it, calls it and unloads it. The failure tests separate two stages: paths refused before the
 * OS is asked, and absolute paths that the OS itself cannot load. They compare the fixed start of
 * each message and, where the OS supplies the reason, check merely that some text follows, because
 * its wording varies. Paths go in as wide strings and come back in messages as UTF-8, so much of
 * the test data is kept in both spellings, which have to agree.
 */
#include "platform/native_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Built next to this test; see CMakeLists.txt.
constexpr char kTestLibraryPathUtf8[] = PLATFORM_TEST_LIBRARY_PATH;
// The empty wide literal joins with the narrow one from the macro and makes the whole literal
// wide, so both constants come from one definition and name the same file.
constexpr wchar_t kTestLibraryPath[] = L"" PLATFORM_TEST_LIBRARY_PATH;
constexpr char kTestFunction[] = "PlatformTestAnswer";
using TestFunction = int (*)();

#if defined(_WIN32)
// Absolute, so a load from here passes the path check and fails in the OS instead. The trailing
// separator lets a file name be appended directly, and the UTF-8 twin below must spell the same
// folder.
constexpr wchar_t kMissingDirectory[] = L"C:\\veldra-platform-test-missing\\";
constexpr char kMissingDirectoryUtf8[] = "C:\\veldra-platform-test-missing\\";
#else
constexpr wchar_t kMissingDirectory[] = L"/veldra-platform-test-missing/";
constexpr char kMissingDirectoryUtf8[] = "/veldra-platform-test-missing/";
#endif

// Returns -1 when the lookup fails, so a caller comparing with 42 reports a failure instead of
// calling through null.
int CallTestFunction(NativeLibrary library) {
  std::string error;
  void* address = GetFunctionPointer(library, kTestFunction, &error);
  EXPECT_NE(address, nullptr) << error;
  return address != nullptr ? reinterpret_cast<TestFunction>(address)() : -1;
}

TEST(PlatformNativeLibrary, LoadsResolvesAndCallsAFunction) {
  // Filled beforehand to show that a successful load clears the text and does not merely leave it
  // alone.
  std::string error = "stale text from an earlier call";
  NativeLibrary library = LoadNativeLibrary(kTestLibraryPath, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(error, "");

  EXPECT_EQ(CallTestFunction(library), 42);
#if !defined(_WIN32)
  // Loaded privately: a global lookup does not see the library's symbols.
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, kTestFunction), nullptr);
#endif
  UnloadNativeLibrary(library);
  // Unloading null has to be harmless, so that callers can clean up after a failed load without a
  // check.
  UnloadNativeLibrary(nullptr);
}

#if !defined(_WIN32)
TEST(PlatformNativeLibrary, UnloadReleasesTheLibraryUnlessKeptLoaded) {
  // Passing null for the error text is allowed when the caller does not want the reason.
  NativeLibrary library = LoadNativeLibrary(kTestLibraryPath, nullptr);
  ASSERT_NE(library, nullptr);
  UnloadNativeLibrary(library);

  // RTLD_NOLOAD only returns a handle if the library is still mapped.
  void* still_loaded = ::dlopen(kTestLibraryPathUtf8, RTLD_NOW | RTLD_NOLOAD);
#if defined(VELDRA_KEEP_LIBRARIES_LOADED)
  EXPECT_NE(still_loaded, nullptr) << "sanitizer builds keep libraries mapped";
#else
  EXPECT_EQ(still_loaded, nullptr);
#endif
  // A handle obtained with RTLD_NOLOAD still adds a reference, which has to be given back.
  if (still_loaded != nullptr) {
    ::dlclose(still_loaded);
  }
}
#endif

TEST(PlatformNativeLibrary, MissingSymbolFailsNamingTheSymbol) {
  NativeLibrary library = LoadNativeLibrary(kTestLibraryPath, nullptr);
  ASSERT_NE(library, nullptr);

  std::string error;
  EXPECT_EQ(GetFunctionPointer(library, "PlatformTestNoSuchFunction", &error), nullptr);
  // What follows this prefix is the system's own explanation, so its presence is checked but not
  // its words.
  const std::string prefix = "symbol 'PlatformTestNoSuchFunction' not found in library: ";
  EXPECT_THAT(error, StartsWith(prefix));
  EXPECT_GT(error.size(), prefix.size()) << "the OS's reason is missing";

  // The library is still usable after the failed lookup.
  EXPECT_EQ(CallTestFunction(library), 42);
  UnloadNativeLibrary(library);
}

TEST(PlatformNativeLibrary, NoLibraryNeverMeansEveryLibrary) {
  // Every process has malloc: a lookup through all loaded libraries finds it.
  std::string error;
  // With glibc a null handle equals RTLD_DEFAULT, so handing it straight to dlsym would find
  // malloc. The null library therefore has to be rejected before the lookup.
  EXPECT_EQ(GetFunctionPointer(nullptr, "malloc", &error), nullptr);
  EXPECT_THAT(error, HasSubstr("'malloc'"));
}

// The label becomes part of the test's name, so it has to be unique within the suite and made of
// letters and digits. PrintTo shows it in place of the raw strings.
struct MissingFileCase {
  const char* label;
  std::wstring file_name;
  std::string file_name_utf8;  // As the error message must show it.

  friend void PrintTo(const MissingFileCase& c, std::ostream* os) { *os << c.label; }
};

class PlatformNativeLibraryMissingFile : public ::testing::TestWithParam<MissingFileCase> {};

TEST_P(PlatformNativeLibraryMissingFile, FailsNamingThePath) {
  const MissingFileCase& c = GetParam();
  std::string error;
  EXPECT_EQ(LoadNativeLibrary(kMissingDirectory + c.file_name, &error), nullptr);
  const std::string prefix = "cannot load '" + (kMissingDirectoryUtf8 + c.file_name_utf8) + "': ";
  EXPECT_THAT(error, StartsWith(prefix));
  EXPECT_GT(error.size(), prefix.size()) << "the OS's reason is missing";
}

// The second name checks the boundaries of the UTF-8 encoder: U+07FF is the last two-byte
// character (df bf) and U+0800 the first of three bytes (e0 a0 80). Where wchar_t has 16 bits,
// U+10000 is stored as a surrogate pair that must still come out as one sequence, f0 90 80 80.
INSTANTIATE_TEST_SUITE_P(
    Paths, PlatformNativeLibraryMissingFile,
    ::testing::Values(MissingFileCase{"Ascii", L"libmissing.so", "libmissing.so"},
                      // The last character of each UTF-8 length and the first of the next.
                      MissingFileCase{"EveryUtf8Length",
                                      L"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff.so",
                                      "\x7f"
                                      "\xc2\x80"
                                      "\xdf\xbf"
                                      "\xe0\xa0\x80"
                                      "\xef\xbf\xbf"
                                      "\xf0\x90\x80\x80"
                                      "\xf4\x8f\xbf\xbf"
                                      ".so"}),
    [](const ::testing::TestParamInfo<MissingFileCase>& param_info) { return param_info.param.label; });

struct RefusedCase {
  const char* label;
  std::wstring path;
  // Matched anywhere in the message, so a case can also pin down how the path is quoted in front
  // of the reason.
  std::string reason;

  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }
};

class PlatformNativeLibraryRefusedPath : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PlatformNativeLibraryRefusedPath, FailsWithoutAskingTheOs) {
  const RefusedCase& c = GetParam();
  std::string error;
  NativeLibrary library = LoadNativeLibrary(c.path, &error);
  EXPECT_EQ(library, nullptr);
  // Does nothing when the load was refused as expected; if it wrongly succeeded, this gives the
  // library back.
  UnloadNativeLibrary(library);
  EXPECT_THAT(error, StartsWith("refusing to load '"));
  EXPECT_THAT(error, HasSubstr(c.reason));
}

// Each relative path below is one the OS would resolve successfully: the
// refusal, not a failed search, is what makes it fail.
std::vector<RefusedCase> RefusedCases() {
  // Appending L'\0' as a character keeps it inside the string, where a literal would end at it.
  // The expected message quotes the path up to the NUL, then names the NUL as the reason.
  std::vector<RefusedCase> cases = {
      {"Empty", L"", "not an absolute path"},
      // Cut at the NUL, the path would name the real test library.
      {"EmbeddedNul", std::wstring(kTestLibraryPath) + L'\0' + L".missing",
       "'" + std::string(kTestLibraryPathUtf8) + "': the path contains a NUL"},
  };
#if defined(_WIN32)
  cases.push_back({"BareSystemName", L"kernel32.dll", "not an absolute path"});
  // A drive letter without a separator means the current directory of that drive, so the result
  // would depend on process state.
  cases.push_back({"DriveRelative", L"C:kernel32.dll", "not an absolute path"});
  cases.push_back(
      {"RootedOnCurrentDrive", L"\\Windows\\System32\\kernel32.dll", "not an absolute path"});
  cases.push_back(
      {"RelativeToWorkingDirectory", L".\\platform_test_library.dll", "not an absolute path"});
#else
  cases.push_back({"BareSystemName", L"libc.so.6", "not an absolute path"});
  // ctest runs this test in the folder that holds the test library.
  cases.push_back(
      {"RelativeToWorkingDirectory", L"./libplatform_test_library.so", "not an absolute path"});
  // The value is cast because a character literal may not name a surrogate. Alone it stands for no
  // character and has no valid UTF-8 form, so the path cannot be converted.
  cases.push_back({"LoneSurrogate", std::wstring(L"/tmp/") + static_cast<wchar_t>(0xD800),
                   "not valid Unicode"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, PlatformNativeLibraryRefusedPath,
                         ::testing::ValuesIn(RefusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& param_info) {
                           return param_info.param.label;
                         });

// The usual non-ASCII case: the product installed under a user's own name.
TEST(PlatformNativeLibrary, LoadsFromAFolderWithANonAsciiName) {
  namespace fs = std::filesystem;
  const std::string temp = ::testing::TempDir();
  std::wstring temp_wide;
  for (const char c : temp) {
    // Each byte is widened by itself below, which is correct for ASCII alone. The cast matters
    // where char is signed: the byte 0xC3 would otherwise compare as -61 and pass.
    if (static_cast<unsigned char>(c) >= 0x80) {
      GTEST_SKIP() << "the temporary folder itself is not ASCII: " << temp;
    }
    temp_wide.push_back(static_cast<wchar_t>(c));
  }
  // Keeps runs that share the temporary folder apart. It holds just digits and a dash, so it can
  // be widened character by character below.
  const std::string unique =
      std::to_string(std::random_device()()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // The same folder name twice, in UTF-8 for creating it and wide for loading from it. It has one
  // character each of two, three and four UTF-8 bytes, for example U+00E9 as c3 a9; a change to
  // one spelling needs the same change in the other.
  const std::string folder_utf8 = "platform-Jos\xc3\xa9-\xe4\xb8\xad-\xf0\x9f\x98\x80-" + unique;
  const std::wstring folder =
      L"platform-Jos\u00e9-\u4e2d-\U0001F600-" + std::wstring(unique.begin(), unique.end());

  // Going through u8string makes the path constructor read the bytes as UTF-8; from a plain string
  // Windows would use the active code page.
  const fs::path folder_path =
      fs::path(temp) / fs::path(std::u8string(folder_utf8.begin(), folder_utf8.end()));
  const fs::path source(kTestLibraryPathUtf8);
  fs::create_directories(folder_path);
  // Removes the folder also when a failed assertion leaves the test early. The error code overload
  // keeps the destructor from throwing.
  struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_folder{folder_path};
  fs::copy_file(source, folder_path / source.filename());

#if defined(_WIN32)
  constexpr wchar_t kSeparator = L'\\';
#else
  constexpr wchar_t kSeparator = L'/';
#endif
  const std::wstring file_name = NativeLibraryFileName(L"platform_test_library");
  std::string error;
  // No separator is put between the first two parts, because TempDir() already ends with one.
  NativeLibrary library = LoadNativeLibrary(temp_wide + folder + kSeparator + file_name, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(CallTestFunction(library), 42);
  // Has to come before the folder is removed at the end of the scope, since Windows does not
  // delete a DLL that is still loaded.
  UnloadNativeLibrary(library);
}

// The last check expects a forward slash before the file name on Windows too, so the path given by
// the build has to be written that way.
TEST(PlatformNativeLibrary, FileNameFollowsThePlatformConvention) {
#if defined(_WIN32)
  EXPECT_EQ(NativeLibraryFileName(L"sdk_veldra"), L"sdk_veldra.dll");
#else
  EXPECT_EQ(NativeLibraryFileName(L"sdk_veldra"), L"libsdk_veldra.so");
#endif
  // The name the build gave to the test library, too.
  EXPECT_TRUE(std::wstring_view(kTestLibraryPath)
                  .ends_with(L"/" + NativeLibraryFileName(L"platform_test_library")))
      << kTestLibraryPathUtf8;
}

struct AbsolutePathCase {
  const char* label;
  std::wstring path;
  bool absolute;

  friend void PrintTo(const AbsolutePathCase& c, std::ostream* os) { *os << c.label; }
};

class PlatformIsAbsolutePath : public ::testing::TestWithParam<AbsolutePathCase> {};

TEST_P(PlatformIsAbsolutePath, Classifies) {
  EXPECT_EQ(IsAbsolutePath(GetParam().path), GetParam().absolute);
}

// On Windows a drive needs a letter, a colon and a separator: "C:\x" qualifies, "C:" and "1:\x" do
// not. Two leading backslashes mark a share, while one or three are rejected. Elsewhere the
// leading slash decides, and a tilde is relative because expanding it is the shell's work.
INSTANTIATE_TEST_SUITE_P(
    Paths, PlatformIsAbsolutePath,
    ::testing::Values(
#if defined(_WIN32)
        AbsolutePathCase{"DriveBackslash", L"C:\\x\\sdk_veldra.dll", true},
        AbsolutePathCase{"DriveForwardSlash", L"d:/x/sdk_veldra.dll", true},
        AbsolutePathCase{"Unc", L"\\\\server\\share\\sdk_veldra.dll", true},
        AbsolutePathCase{"ExtendedLength", L"\\\\?\\C:\\x\\sdk_veldra.dll", true},
        AbsolutePathCase{"DriveRelative", L"C:sdk_veldra.dll", false},
        AbsolutePathCase{"DriveOnly", L"C:", false},
        AbsolutePathCase{"DigitBeforeColon", L"1:\\x", false},
        AbsolutePathCase{"RootedOnCurrentDrive", L"\\x\\sdk_veldra.dll", false},
        AbsolutePathCase{"ThreeLeadingSeparators", L"\\\\\\x", false},
        AbsolutePathCase{"Bare", L"sdk_veldra.dll", false},
#else
        AbsolutePathCase{"Root", L"/", true},
        AbsolutePathCase{"Nested", L"/opt/x/libsdk_veldra.so", true},
        AbsolutePathCase{"DotRelative", L"./libsdk_veldra.so", false},
        AbsolutePathCase{"Bare", L"libsdk_veldra.so", false},
        AbsolutePathCase{"Tilde", L"~/libsdk_veldra.so", false},
#endif
        AbsolutePathCase{"Empty", L"", false}),
    [](const ::testing::TestParamInfo<AbsolutePathCase>& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace platform
