// Shared pieces of the benchmarks: host frames of every format, per-call
// samples with percentiles, CPU pinning, and the rows of the one result table.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "format_names.h"
#include "video_frame_types.h"

namespace bench {

// Options of this run (set once by main, before any benchmark runs).
struct Options {
  bool smoke = false;        // one short pass: small pools, short job runs
  double job_seconds = 10;   // length of each whole-job run
};
const Options& options();
void SetOptions(const Options& options);

// --- Clock and samples. ---

using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Per-call durations of one benchmark run, in seconds.
class Samples {
 public:
  void Reserve(size_t count) { values_.reserve(count); }
  void Add(double seconds) { values_.push_back(seconds); }
  double Percentile(double fraction);  // nearest rank; 0 when empty
  double Mean() const;
  size_t size() const { return values_.size(); }

 private:
  std::vector<double> values_;
  bool sorted_ = false;
};

// Work measured side by side: each RunOnce() runs every subject once, in a
// new random order, and returns the seconds all of them took (the
// iteration's time, so that Google Benchmark's minimum time bounds the whole
// run); Last(i) is subject i's seconds in that round, Total(i) its sum.
// Subject 0 is the benchmark's own subject.
class Subjects {
 public:
  void Add(std::function<void()> subject) {
    subjects_.push_back(std::move(subject));
    totals_.push_back(0);
    last_.push_back(0);
  }
  double RunOnce();
  double Total(size_t index) const { return totals_[index]; }
  double Last(size_t index) const { return last_[index]; }

 private:
  std::vector<std::function<void()>> subjects_;
  std::vector<double> totals_;
  std::vector<double> last_;
  std::vector<size_t> order_;
  std::minstd_rand random_{12345};
};

// Average seconds per iteration, as a counter that Google Benchmark
// aggregates over repetitions like the time.
void SetAverage(benchmark::State& state, const std::string& name, double total_seconds);
// p50 and p99 of `samples` in microseconds, as counters `<prefix>p50_us`, `<prefix>p99_us`.
void SetPercentiles(benchmark::State& state, const std::string& prefix, Samples& samples);

// --- CPUs. ---

// The CPUs this process may run on: the benchmark thread runs on the first,
// controller workers on the others (on the first too when it is the only
// one), so a worker never competes with the producer it serves. The first
// call (before main pins itself) fixes the plan.
struct CpuPlan {
  int main = -1;
  std::vector<int> workers;
};
CpuPlan PlanCpus();
void PinCurrentThread(int cpu);
// Runs `fn` on a new thread allowed on `cpus` and waits for it; threads that
// `fn` starts inherit that.
void RunPinned(const std::vector<int>& cpus, const std::function<void()>& fn);

// --- Frames. ---

inline constexpr uint32_t kDestWidth = 1920;
inline constexpr uint32_t kDestHeight = 1080;
inline constexpr uint64_t kDestBytes = uint64_t{kDestWidth} * kDestHeight * 3 / 2;

// Bytes per pixel of plane 0 (its line size is width times this).
uint32_t FirstPlaneBytesPerPixel(VideoFormat format);
// A camera frame as the host hands it over: tightly packed planes filled with
// pseudo-random bytes.
struct HostFrame {
  VideoFrameData frame;
  std::vector<std::vector<uint8_t>> planes;
  uint64_t bytes = 0;  // all planes
};
HostFrame MakeHostFrame(VideoFormat format, uint32_t width, uint32_t height, uint32_t seed = 1);

// Buffers that a memcpy of `bytes` copies between.
struct CopyPair {
  std::vector<uint8_t> from;
  std::vector<uint8_t> to;
  explicit CopyPair(size_t bytes);
  void Copy();
};

// --- The result table. ---

// What one table row compares. Names are benchmark names; a counter is
// addressed as "<benchmark>#<counter>". Empty means "not measured".
struct TableRow {
  std::string path;
  std::string label;
  std::string subject;       // time of the row's subject
  std::string libyuv;        // subject / this
  std::string swscale;       // this / subject
  std::string memcpy;        // subject / this
  std::string traffic;       // subject / this: a memcpy of (bytes read + bytes written) / 2
  std::string cold_subject;  // the same three in cold mode
  std::string cold_libyuv;
  std::string cold_swscale;
  std::string cold_traffic;
  std::string p50;           // counters in microseconds
  std::string p99;
  std::string note;          // appended to the label
  // Figures appended to the label as "text: value" (text alone when the key is empty).
  std::vector<std::pair<std::string, std::string>> extras;
};
void AddRow(TableRow row);
const std::vector<TableRow>& Rows();

// Registration of each area's benchmarks (one function per file).
void RegisterScaleBenchmarks();
void RegisterPathBenchmarks();

}  // namespace bench
