// The stand-ins of cmake/msvc-runtime at work: the layouts Microsoft's
// library has, exceptions thrown inside msvcp140.dll and caught here,
// RTTI, the allocation functions, thread-safe statics, thread_local
// objects, a DLL's statics and atexit functions torn down at unload, and
// the functions of Microsoft's import library that the start-up code
// carries (std::filesystem, std::shared_mutex, system error messages).
#include <gtest/gtest.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

// The sizes a host built with MSVC has for i686.
static_assert(sizeof(std::function<void()>) == 40);
// Two 32-bit pointers, one to the object and one to the reference counts: 4 + 4 = 8.
static_assert(sizeof(std::shared_ptr<std::function<void()>>) == 8);
// A 16-byte union of inline characters and heap pointer, then a 4-byte size and a 4-byte capacity:
// 16 + 4 + 4 = 24. The wide string has the same size because its inline part is also 16 bytes, 8
// characters of 2.
static_assert(sizeof(std::string) == 24);
static_assert(sizeof(std::wstring) == 24);
static_assert(sizeof(std::exception) == 12);
static_assert(sizeof(std::mbstate_t) == 8);
// Time is 64 bits wide even though the target is 32-bit; a 4-byte time_t would shift the fields of
// any structure shared with such a host.
static_assert(sizeof(std::time_t) == 8);
static_assert(sizeof(wchar_t) == 2);
static_assert(alignof(long long) == 8);

namespace msvc_runtime_test {

TEST(MsvcRuntime, AnExceptionThrownInsideMsvcp140IsCaughtByItsType) {
  const std::string text = "ab";
  // EXPECT_THROW compares the type alone, so the exception is caught by hand here to read its
  // message as well.
  try {
    (void)text.at(5);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid string position");
  }
  std::vector<int> values;
  EXPECT_THROW((void)values.at(0), std::out_of_range);
  // One more than max_size() is refused before any memory is requested, hence length_error and not
  // bad_alloc.
  EXPECT_THROW(values.reserve(values.max_size() + 1), std::length_error);
}

// The virtual destructor makes the type polymorphic, which dynamic_cast and typeid need to find
// the dynamic type of an object.
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};
// A sibling of Derived: casting a Derived object to it must fail, with null for a pointer and
// bad_cast for a reference.
struct Unrelated : Base {};

TEST(MsvcRuntime, DynamicCastAndTypeidUseTheRuntimesTypeDescriptors) {
  Derived derived;
  Base* base = &derived;
  EXPECT_EQ(dynamic_cast<Derived*>(base), &derived);
  EXPECT_EQ(dynamic_cast<Unrelated*>(base), nullptr);
  EXPECT_THROW((void)dynamic_cast<Unrelated&>(*base), std::bad_cast);
  EXPECT_TRUE(typeid(*base) == typeid(Derived));
  EXPECT_FALSE(typeid(*base) == typeid(Base));
  // Both spellings contain the enclosing namespace and the struct keyword (the U in the raw name),
  // so moving or renaming Derived, or making it a class, means changing these literals too.
  EXPECT_STREQ(typeid(*base).name(), "struct msvc_runtime_test::Derived");
  EXPECT_STREQ(typeid(Derived).raw_name(), ".?AUDerived@msvc_runtime_test@@");
  // Dereferencing null is defined inside typeid for a polymorphic type: it throws instead of
  // reading the object.
  Base* none = nullptr;
  EXPECT_THROW((void)typeid(*none), std::bad_typeid);
}

// Where an allocation goes, so that the compiler cannot leave it out.
void* volatile kept = nullptr;

TEST(MsvcRuntime, AllocationThatCannotSucceedThrowsBadAlloc) {
  // Volatile hides the value from the compiler, so the request is really made at run time.
  volatile size_t huge = SIZE_MAX - 4096;
  EXPECT_THROW(kept = ::operator new(huge), std::bad_alloc);
  EXPECT_THROW(kept = new char[huge], std::bad_alloc);
  // The byte count overflows 32 bits: 2147483647 * 4 = 8589934588. The new expression notices this
  // itself and throws the more specific type.
  volatile size_t count = SIZE_MAX / 2;
  EXPECT_THROW(kept = new int[count], std::bad_array_new_length);
  kept = new (std::nothrow) char[huge];
  EXPECT_EQ(kept, nullptr);
  // 64 exceeds the default alignment of new, so make_unique has to go through the aligned forms of
  // operator new and delete.
  struct alignas(64) Line {
    char bytes[64];
  };
  auto aligned = std::make_unique<Line>();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.get()) % 64, 0u);
}

int StaticInitialisations = 0;
int ThrowingStaticAttempts = 0;

int ThrowsOnFirstUse() {
  ++ThrowingStaticAttempts;
  if (ThrowingStaticAttempts == 1) throw std::runtime_error("first");
  return 5;
}

// An initialiser that exits by exception leaves the static uninitialised. Call 1 throws with the
// counter at 1, call 2 runs the initialiser again and stores 5 with the counter at 2, and call 3
// returns the stored 5 without running it.
int StaticThatThrowsOnce() {
  static const int value = ThrowsOnFirstUse();
  return value;
}

TEST(MsvcRuntime, AStaticWhoseInitialiserThrewIsInitialisedAgainNextTime) {
  EXPECT_THROW(StaticThatThrowsOnce(), std::runtime_error);
  EXPECT_EQ(StaticThatThrowsOnce(), 5);
  EXPECT_EQ(StaticThatThrowsOnce(), 5);
  EXPECT_EQ(ThrowingStaticAttempts, 2);
}

// The first thread initialises the static while the second asks for it:
// the initialiser runs once and both see its value.
TEST(MsvcRuntime, AStaticIsInitialisedOnceWhileAnotherThreadWaitsForIt) {
  // Both events are manual-reset and start unset, so a SetEvent that comes before the matching
  // wait is not lost.
  HANDLE initialising = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE second_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(initialising, nullptr);
  ASSERT_NE(second_started, nullptr);
  // Static storage lets the lambdas below use the handles without capturing them.
  static HANDLE events[2];
  events[0] = initialising;
  events[1] = second_started;
  auto shared = [] {
    static const int value = [] {
      ++StaticInitialisations;
      SetEvent(events[0]);
      // Holds the initialisation open until the second thread is running, so that thread can
      // arrive while the static is still unfinished.
      WaitForSingleObject(events[1], INFINITE);
      return 11;
    }();
    return value;
  };
  int first = 0;
  int second = 0;
  std::thread a([&] { first = shared(); });
  // The second thread is created once the first is inside the initialiser, which settles who runs
  // it.
  WaitForSingleObject(initialising, INFINITE);
  std::thread b([&] {
    // The signal has to precede shared(): otherwise this thread would block on the static while
    // its initialiser waits for this very signal.
    SetEvent(events[1]);
    second = shared();
  });
  a.join();
  b.join();
  EXPECT_EQ(first, 11);
  EXPECT_EQ(second, 11);
  EXPECT_EQ(StaticInitialisations, 1);
  CloseHandle(initialising);
  CloseHandle(second_started);
}

std::atomic<int> thread_objects_alive{0};
struct Counted {
  int value = 3;
  Counted() { ++thread_objects_alive; }
  ~Counted() { --thread_objects_alive; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};
thread_local Counted counted;

TEST(MsvcRuntime, AThreadLocalObjectIsMadeOnFirstUseAndDestroyedWhenItsThreadEnds) {
  // Other threads, this one included, may already own an object, so the counts are compared with
  // this value and not with zero.
  const int before = thread_objects_alive;
  int seen = 0;
  int alive_inside = 0;
  std::thread thread([&] {
    // The object is used before the counter is read, so it is certain to be constructed by then.
    seen = counted.value;
    alive_inside = thread_objects_alive;
  });
  thread.join();
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(alive_inside, before + 1);
  EXPECT_EQ(thread_objects_alive, before);
}

// The DLL takes a plain function pointer, which cannot carry a capture, so the callback reaches
// the test's vector through this global. It has to stay set until the DLL is unloaded, because the
// teardown reports through it.
std::vector<std::string>* library_events = nullptr;
void RecordLibraryEvent(const char* event) { library_events->push_back(event); }

TEST(MsvcRuntime, ADllsStaticsThreadLocalsAndAtexitFunctionsEndWithItsThreadsAndItsUnload) {
  std::vector<std::string> events;
  library_events = &events;
  HMODULE library = LoadLibraryW(MSVC_RUNTIME_TEST_LIBRARY);
  ASSERT_NE(library, nullptr) << GetLastError();
  auto attach = reinterpret_cast<int (*)(void (*)(const char*))>(GetProcAddress(library, "RuntimeLibraryAttach"));
  auto value = reinterpret_cast<int (*)()>(GetProcAddress(library, "RuntimeLibraryThreadValue"));
  ASSERT_NE(attach, nullptr);
  ASSERT_NE(value, nullptr);
  // The library's static was constructed during LoadLibraryW, so its count is already 1. This call
  // also registers the atexit function.
  EXPECT_EQ(attach(RecordLibraryEvent), 1);

  int seen = 0;
  // The worker alone touches the thread_local object. This thread never calls value(), and the
  // events expected at unload accordingly contain no further thread_local entry.
  std::thread thread([&] { seen = value(); });
  thread.join();
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(events, std::vector<std::string>{"thread_local destroyed"});

  events.clear();
  EXPECT_TRUE(FreeLibrary(library));
  // The atexit function was registered after the static was constructed.
  EXPECT_EQ(events, (std::vector<std::string>{"atexit function ran", "static destroyed"}));
  library_events = nullptr;
}

TEST(MsvcRuntime, TheGsCookieIsNotTheDefaultOne) {
  EXPECT_NE(__security_cookie, uintptr_t{0xBB40E64E});
  EXPECT_NE(__security_cookie, uintptr_t{0});
}

TEST(MsvcRuntime, FilesystemFunctionsOfTheImportLibraryWork) {
  namespace fs = std::filesystem;
  const fs::path temp = fs::temp_directory_path();
  ASSERT_TRUE(fs::is_directory(temp)) << temp;
  const fs::path root = temp / ("veldra-msvc-runtime-" + std::to_string(GetCurrentProcessId()));
  std::error_code error;
  // Clears what an earlier process with the same id may have left; this overload reports failure
  // through the code instead of throwing.
  fs::remove_all(root, error);
  ASSERT_TRUE(fs::create_directories(root / "a" / "b"));
  EXPECT_FALSE(fs::create_directory(root / "a"));  // exists: no error, nothing created
  {
    std::ofstream(root / "a" / "file.txt") << "twelve bytes";
  }
  EXPECT_EQ(fs::file_size(root / "a" / "file.txt"), 12u);
  EXPECT_TRUE(fs::copy_file(root / "a" / "file.txt", root / "copy.txt"));
  // Without an option an existing target is an error, so the overload with an error code is used.
  // With skip_existing the same situation returns false and is no error.
  EXPECT_FALSE(fs::copy_file(root / "a" / "file.txt", root / "copy.txt", error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(fs::copy_file(root / "a" / "file.txt", root / "copy.txt", fs::copy_options::skip_existing));
  EXPECT_TRUE(fs::copy_file(root / "a" / "file.txt", root / "copy.txt", fs::copy_options::overwrite_existing));
  EXPECT_TRUE(fs::equivalent(root / "a" / "b" / "..", root / "a"));
  EXPECT_FALSE(fs::equivalent(root / "a", root / "copy.txt"));

  std::vector<std::wstring> names;
  // The iterator does not descend into "a", and its order is unspecified, hence the sort before
  // comparing.
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"copy.txt"}));

  EXPECT_FALSE(fs::remove(root / "missing"));
  // The count includes the root itself: root, a, a/b, a/file.txt and copy.txt.
  EXPECT_EQ(fs::remove_all(root), 5u);
  EXPECT_FALSE(fs::exists(root));
}

TEST(MsvcRuntime, ASharedMutexSharesAndExcludes) {
  std::shared_mutex mutex;
  {
    std::shared_lock<std::shared_mutex> reader(mutex);
    std::shared_lock<std::shared_mutex> second_reader(mutex, std::try_to_lock);
    EXPECT_TRUE(second_reader.owns_lock());
    EXPECT_FALSE(mutex.try_lock());
  }
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock_shared());
  mutex.unlock();
}

TEST(MsvcRuntime, SystemErrorMessagesComeFromTheSystemWithoutTrailingSpace) {
  const std::string message = std::system_category().message(ERROR_FILE_NOT_FOUND);
  // Stops the test here if the text is empty, since back() needs at least one character. The
  // wording depends on the system's language, so just the ending is checked.
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.back(), ' ');
}

}  // namespace msvc_runtime_test
