// The results folder (--out) of one run. One run at a time holds it (an
// flock on its lock file); every result is written under a temporary name
// that is created fresh (never through a link, never over a file) and moved
// to its name only when the run ends: a run that succeeds replaces the
// results of the one before, a run that fails or is interrupted keeps its
// whole files beside them under names that say so ("report.failed.html"),
// and a file that could not be written whole is removed.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldra_host {

enum class Output { kVirtualCamera, kPushed, kSnapshot, kReport, kSummary, kLogs };
inline constexpr std::array<Output, 6> kOutputs = {Output::kVirtualCamera, Output::kPushed, Output::kSnapshot,
                                                   Output::kReport,        Output::kSummary, Output::kLogs};

// "virtual_camera.y4m", ... "logs" (a folder).
const char* OutputName(Output output);
// The name of a failed or interrupted run's result: "virtual_camera.failed.y4m",
// "logs.interrupted".
std::string MarkedName(Output output, const std::string& mark);
// The name a result is written under: ".virtual_camera.y4m.part".
std::string TempName(Output output);

inline constexpr char kLockName[] = ".veldra-host.lock";

// A file's identity, to tell whether two names are one file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

// Every file of `out` that a run may replace or remove (results under any of
// their names, the files in the logs folders), without creating anything.
// Empty when `out` does not exist.
std::vector<std::pair<FileId, std::string>> ResultFiles(const std::filesystem::path& out);

class ResultsFolder {
 public:
  ResultsFolder() = default;
  ~ResultsFolder();
  ResultsFolder(const ResultsFolder&) = delete;
  ResultsFolder& operator=(const ResultsFolder&) = delete;

  // Creates `out` (and the folders above it) when missing, opens it and
  // takes its lock. False with the reason; `holder` says who holds the lock
  // when another run does (and is empty otherwise).
  bool Open(const std::filesystem::path& out, std::string* error, std::string* holder);
  // Folders that Open created, deepest first (removed again when the run
  // is refused after all).
  void RemoveCreatedFolders();

  // Creates the temporary file of `output` fresh; its descriptor, or -1 with
  // the reason. The caller owns the descriptor.
  int CreateTemp(Output output, std::string* error);
  // Creates the temporary folder of the logs.
  bool CreateTempFolder(Output output, std::string* error);
  // The temporary name as a path that names the folder by its descriptor
  // (/proc/self/fd/N/.name.part): plain ASCII whatever bytes --out has, for
  // libraries that take wide or UTF-8 paths, and unaffected by renames.
  std::string DescriptorPath(Output output) const;
  // The temporary file exists and is a regular file of `*bytes`.
  bool TempSize(Output output, uint64_t* bytes) const;
  void RemoveTemp(Output output);

  // Ends the run. `whole` lists the results written whole; the other
  // temporary names are removed. With an empty `mark` the whole results
  // replace the earlier ones and earlier results this run did not make are
  // removed; otherwise they are kept under MarkedName(output, mark) and the
  // earlier results stay. Marked results of earlier runs are removed in
  // both cases. Returns the paths of the results now in place, in the order
  // of kOutputs, and says in `problems` what could not be moved.
  std::vector<std::filesystem::path> Publish(const std::vector<Output>& whole, const std::string& mark,
                                             std::vector<std::string>* problems);

  // For an end at once (a second signal): removes every temporary name,
  // with system calls only.
  void RemoveTempsNow() const;

  std::filesystem::path PathOf(const std::string& name) const { return out_ / name; }
  const std::filesystem::path& path() const { return out_; }
  bool open() const { return dir_ >= 0; }

 private:
  std::filesystem::path out_;
  int dir_ = -1;
  int lock_ = -1;
  std::vector<std::filesystem::path> created_;  // deepest last
  // Temporary names as C strings, made once, for RemoveTempsNow.
  std::array<std::string, kOutputs.size()> temp_names_;
};

}  // namespace veldra_host
