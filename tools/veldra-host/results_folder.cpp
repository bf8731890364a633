/*
 * Gives one run exclusive hold of a folder, lets it build results under hidden temporary names and
 * moves them to their final names at the end. Open sets up dir_ and lock_; CreateTemp,
 * CreateTempFolder and Publish then work relative to dir_, so Open has to succeed first. RemoveAt
 * does the deleting for leftovers, replaced results and abandoned temporaries. ResultFiles stands
 * apart: it opens the folder itself and just lists names, so it needs no lock.
 */
#include "results_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "console.h"

namespace veldra_host {
namespace {

namespace fs = std::filesystem;

// Publish and ResultFiles look for these marks. A mark passed to Publish but absent here would be
// neither cleaned up by later runs nor listed.
constexpr const char* kMarks[] = {"failed", "interrupted"};

// Indexes temp_names_, so the enumerators must stay consecutive from 0 and within the size of
// kOutputs.
size_t IndexOf(Output output) { return static_cast<size_t>(output); }

bool IsFolder(Output output) { return output == Output::kLogs; }

// Removes `name` in the folder `dir`: a file or a link itself, a folder with
// everything in it (links inside are removed, never followed).
void RemoveAt(int dir, const char* name) {
  struct stat info;
  if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlinkat(dir, name, 0);
    return;
  }
  // O_NOFOLLOW makes this fail if the folder was swapped for a link after the fstatat above.
  const int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub >= 0) {
    DIR* listing = fdopendir(sub);
    if (listing == nullptr) {
      close(sub);
    } else {
      // The names are gathered before anything is deleted, because removing entries during readdir
      // leaves it unspecified what the rest of the listing returns.
      std::vector<std::string> names;
      while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          names.emplace_back(entry->d_name);
        }
      }
      for (const std::string& child : names) RemoveAt(dirfd(listing), child.c_str());
      // Closes `sub` too, which the listing took over; the explicit close above is for a failed
      // fdopendir.
      closedir(listing);
    }
  }
  // Works on an empty folder, so it comes after the children; if one of them could not be removed,
  // the folder stays.
  unlinkat(dir, name, AT_REMOVEDIR);
}

bool Exists(int dir, const char* name, struct stat* info) {
  return fstatat(dir, name, info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

const char* OutputName(Output output) {
  switch (output) {
    case Output::kVirtualCamera: return "virtual_camera.y4m";
    case Output::kPushed: return "pushed.h264";
    case Output::kSnapshot: return "snapshot.png";
    case Output::kReport: return "report.html";
    case Output::kSummary: return "summary.txt";
    case Output::kLogs: return "logs";
  }
  return "?";
}

// The mark goes before the last dot so that the extension survives: "report.html" with "failed" is
// cut at 6 into "report" and ".html". "logs" has no dot, so the mark is appended.
std::string MarkedName(Output output, const std::string& mark) {
  const std::string name = OutputName(output);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "." + mark;
  return name.substr(0, dot) + "." + mark + name.substr(dot);
}

std::string TempName(Output output) { return std::string(".") + OutputName(output) + ".part"; }

std::vector<std::pair<FileId, std::string>> ResultFiles(const fs::path& out) {
  std::vector<std::pair<FileId, std::string>> files;
  const int dir = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return files;
  // A file is recorded by its own identity, a link by the link's. A folder contributes the regular
  // files directly inside it, shown as "logs/name"; deeper folders are not entered.
  auto add = [&](int folder, const std::string& name, const std::string& shown) {
    struct stat info;
    if (!Exists(folder, name.c_str(), &info)) return;
    if (!S_ISDIR(info.st_mode)) {
      files.push_back({FileId{info.st_dev, info.st_ino}, shown});
      return;
    }
    const int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = sub >= 0 ? fdopendir(sub) : nullptr;
    if (listing == nullptr) {
      if (sub >= 0) close(sub);
      return;
    }
    while (const dirent* entry = readdir(listing)) {
      struct stat child;
      if (fstatat(dirfd(listing), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(child.st_mode)) {
        files.push_back({FileId{child.st_dev, child.st_ino}, shown + "/" + entry->d_name});
      }
    }
    closedir(listing);
  };
  // Four names for each of the six results (plain, temporary and two marked), 24 in all, and then
  // the lock file.
  for (const Output output : kOutputs) {
    add(dir, OutputName(output), OutputName(output));
    add(dir, TempName(output), TempName(output));
    for (const char* mark : kMarks) add(dir, MarkedName(output, mark), MarkedName(output, mark));
  }
  add(dir, kLockName, kLockName);
  close(dir);
  return files;
}

// Closing lock_ releases the flock. The lock file stays on disk, and temporaries are not removed
// here.
ResultsFolder::~ResultsFolder() {
  if (lock_ >= 0) close(lock_);
  if (dir_ >= 0) close(dir_);
}

bool ResultsFolder::Open(const fs::path& out, std::string* error, std::string* holder) {
  out_ = out;
  holder->clear();
  for (const Output output : kOutputs) temp_names_[IndexOf(output)] = TempName(output);
  // The folders that do not exist yet, from the top down.
  std::vector<fs::path> missing;
  // Climbs until something exists. For "a/b/c" with "a" present, `missing` becomes "a/b", "a/b/c".
  // An empty path ends a relative walk, and a path that is its own parent ends an absolute one.
  // lstat counts a dangling link as existing.
  for (fs::path probe = out; !probe.empty(); probe = probe.parent_path()) {
    struct stat info;
    if (lstat(probe.c_str(), &info) == 0) break;
    missing.insert(missing.begin(), probe);
    if (probe.parent_path() == probe) break;
  }
  for (const fs::path& folder : missing) {
    // EEXIST is accepted because another process may make the folder first, and because "a/b/" is
    // walked as both "a/b/" and "a/b".
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot be made: " + std::string(std::strerror(errno));
      RemoveCreatedFolders();
      return false;
    }
    created_.push_back(folder);
  }
  dir_ = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    *error = std::string("cannot be opened: ") + std::strerror(errno);
    RemoveCreatedFolders();
    return false;
  }
  // Opened without O_TRUNC, since at this point another run may hold the lock and its note must
  // stay readable.
  lock_ = openat(dir_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock_ < 0) {
    *error = std::string("its lock file ") + kLockName + " cannot be opened: " + std::strerror(errno);
    RemoveCreatedFolders();
    return false;
  }
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, as the calls below may change errno.
    const int flock_error = errno;
    if (flock_error == EWOULDBLOCK) {
      // Reads at most 255 bytes of the holder's note; an empty or unreadable note becomes "another
      // run".
      char text[256] = {};
      const ssize_t got = pread(lock_, text, sizeof(text) - 1, 0);
      std::string said(text, got > 0 ? static_cast<size_t>(got) : 0);
      while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
      *holder = said.empty() ? std::string("another run") : Printable(said);
      *error = "in use by " + *holder;
    } else {
      *error = std::string("its lock cannot be taken: ") + std::strerror(flock_error);
    }
    close(lock_);
    lock_ = -1;
    return false;
  }
  // Who holds it, for a run that finds it taken.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64];
  std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  const std::string said = Format("veldra-host pid %ld, since %s\n", static_cast<long>(getpid()), when);
  // Rewritten only with the lock held. Truncating first keeps the tail of a longer old note from
  // showing after the new one.
  if (ftruncate(lock_, 0) != 0 || pwrite(lock_, said.data(), said.size(), 0) < 0) {
    // The lock holds without the note.
  }
  // What a run that ended without its end (killed) left behind.
  RemoveTempsNow();
  return true;
}

void ResultsFolder::RemoveCreatedFolders() {
  // The lock file goes first, because rmdir refuses a folder that is not empty. For the same
  // reason a folder that has gained other content is left alone.
  if (lock_ >= 0) {
    unlinkat(dir_, kLockName, 0);
    close(lock_);
    lock_ = -1;
  }
  if (dir_ >= 0) {
    close(dir_);
    dir_ = -1;
  }
  // created_ runs from the top down, so it is walked backwards to empty each parent before its
  // turn.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) rmdir(it->c_str());
  created_.clear();
}

int ResultsFolder::CreateTemp(Output output, std::string* error) {
  const std::string& name = temp_names_[IndexOf(output)];
  // Clears the name so that O_EXCL below can succeed; O_EXCL then fails if anything, even a link,
  // reappears there.
  RemoveAt(dir_, name.c_str());
  const int fd = openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) *error = std::string(OutputName(output)) + ": cannot be created: " + std::strerror(errno);
  return fd;
}

bool ResultsFolder::CreateTempFolder(Output output, std::string* error) {
  const std::string& name = temp_names_[IndexOf(output)];
  RemoveAt(dir_, name.c_str());
  if (mkdirat(dir_, name.c_str(), 0755) != 0) {
    *error = std::string(OutputName(output)) + ": cannot be made: " + std::strerror(errno);
    return false;
  }
  return true;
}

// With dir_ 5, the report gives "/proc/self/fd/5/.report.html.part". The path is good only in this
// process and while dir_ stays open.
std::string ResultsFolder::DescriptorPath(Output output) const {
  return Format("/proc/self/fd/%d/%s", dir_, temp_names_[IndexOf(output)].c_str());
}

// `bytes` is left untouched when the result is false.
bool ResultsFolder::TempSize(Output output, uint64_t* bytes) const {
  struct stat info;
  if (!Exists(dir_, temp_names_[IndexOf(output)].c_str(), &info) || !S_ISREG(info.st_mode)) return false;
  *bytes = static_cast<uint64_t>(info.st_size);
  return true;
}

void ResultsFolder::RemoveTemp(Output output) { RemoveAt(dir_, temp_names_[IndexOf(output)].c_str()); }

void ResultsFolder::RemoveTempsNow() const {
  if (dir_ < 0) return;
  for (const std::string& name : temp_names_) RemoveAt(dir_, name.c_str());
}

std::vector<fs::path> ResultsFolder::Publish(const std::vector<Output>& whole, const std::string& mark,
                                             std::vector<std::string>* problems) {
  std::vector<fs::path> placed;
  if (dir_ < 0) return placed;
  // Old marked results go before the moves, since this run's own results may take the same names.
  for (const Output output : kOutputs) {
    for (const char* old_mark : kMarks) RemoveAt(dir_, MarkedName(output, old_mark).c_str());
  }
  for (const Output output : kOutputs) {
    const std::string& temp = temp_names_[IndexOf(output)];
    const bool made = std::find(whole.begin(), whole.end(), output) != whole.end();
    const std::string target = mark.empty() ? OutputName(output) : MarkedName(output, mark);
    if (!made) {
      RemoveAt(dir_, temp.c_str());
      if (mark.empty()) RemoveAt(dir_, target.c_str());  // an earlier run's, not this one's
      continue;
    }
    struct stat info;
    // A folder cannot be renamed over one that has content, so logs need a path of their own;
    // renameat replaces a plain file in one step.
    if (IsFolder(output) && Exists(dir_, target.c_str(), &info)) {
      // The earlier folder goes only once the new one is in its place.
      if (S_ISDIR(info.st_mode) &&
          renameat2(dir_, temp.c_str(), dir_, target.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange the temporary name holds the earlier folder.
        RemoveAt(dir_, temp.c_str());
        placed.push_back(out_ / target);
        continue;
      }
      // Reached when the target is not a folder or the exchange failed; the name is cleared for
      // the plain rename below.
      RemoveAt(dir_, target.c_str());
    }
    // A failed move is reported and its temporary removed, and the remaining results are still
    // placed.
    if (renameat(dir_, temp.c_str(), dir_, target.c_str()) != 0) {
      problems->push_back(target + " cannot be put in place: " + std::strerror(errno));
      RemoveAt(dir_, temp.c_str());
      continue;
    }
    placed.push_back(out_ / target);
  }
  return placed;
}

}  // namespace veldra_host
