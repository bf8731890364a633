/*
 * Gives the benchmarks their shared tools: timing and percentiles, CPU pinning, synthetic camera
 * frames and the list of result rows. The run's options and the rows are plain globals with no
 * lock; main sets the options before benchmarks are registered, registration adds the rows, and
 * the table is printed from them after the runs. Timings are gathered in seconds and scaled to
 * nanoseconds or microseconds only when they become counters. The CPU plan has to be asked for
 * before the main thread is pinned, since it is read from the current affinity.
 */
#include "bench_support.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "veldra.h"

namespace bench {

namespace {
Options g_options;
std::vector<TableRow> g_rows;
}  // namespace

const Options& options() { return g_options; }
void SetOptions(const Options& options) { g_options = options; }

double Samples::Percentile(double fraction) {
  if (values_.empty()) return 0;
  if (!sorted_) {
    std::sort(values_.begin(), values_.end());
    sorted_ = true;
  }
  // With 10 samples, 0.50 gives rank 5 and index 4, and 0.99 gives 9.9, rounded up to rank 10 and
  // index 9. Raising the rank to at least 1 keeps the unsigned subtraction from wrapping when the
  // fraction is 0.
  const double rank = std::ceil(fraction * static_cast<double>(values_.size()));
  const size_t index = std::min(values_.size() - 1, static_cast<size_t>(std::max(rank, 1.0)) - 1);
  return values_[index];
}

double Samples::Mean() const {
  if (values_.empty()) return 0;
  double sum = 0;
  for (double value : values_) sum += value;
  return sum / static_cast<double>(values_.size());
}

double Subjects::RunOnce() {
  // A fresh order each time: a fixed rotation would keep every subject
  // behind the same neighbour, and a memcpy leaves a colder cache behind it
  // than a conversion of the same buffers does.
  if (order_.size() != subjects_.size()) {
    order_.resize(subjects_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  }
  // The generator has a fixed seed, so the sequence of orders repeats from one run of the program
  // to the next.
  std::shuffle(order_.begin(), order_.end(), random_);
  double all = 0;
  for (size_t index : order_) {
    const Clock::time_point start = Clock::now();
    subjects_[index]();
    // Makes the compiler finish the subject's pending writes before the clock is read again.
    benchmark::ClobberMemory();
    const double seconds = SecondsSince(start);
    totals_[index] += seconds;
    last_[index] = seconds;
    all += seconds;
  }
  return all;
}

void SetAverage(benchmark::State& state, const std::string& name, double total_seconds) {
  // The library divides the value by the iteration count: 0.002 s over 1000 iterations is reported
  // as 2000 ns.
  state.counters[name] = benchmark::Counter(total_seconds * 1e9, benchmark::Counter::kAvgIterations);
}

void SetPercentiles(benchmark::State& state, const std::string& prefix, Samples& samples) {
  state.counters[prefix + "p50_us"] = samples.Percentile(0.50) * 1e6;
  state.counters[prefix + "p99_us"] = samples.Percentile(0.99) * 1e6;
}

namespace {
CpuPlan MakeCpuPlan() {
  CpuPlan plan;
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure main stays -1 and workers stays empty, which the pinning functions take as leave
  // the thread alone.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return plan;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    // CPUs are visited in ascending order: an allowed set of 2, 3 and 5 gives main 2 and workers 3
    // and 5.
    if (plan.main < 0) {
      plan.main = cpu;
    } else {
      plan.workers.push_back(cpu);
    }
  }
  if (plan.workers.empty() && plan.main >= 0) plan.workers.push_back(plan.main);
  return plan;
}
}  // namespace

// Worked out once, from the process's CPUs before main pins its own thread.
CpuPlan PlanCpus() {
  static const CpuPlan plan = MakeCpuPlan();
  return plan;
}

namespace {
void PinCurrentThreadTo(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  // The result is ignored, so where pinning is refused the thread keeps its earlier affinity and
  // the run goes on.
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}
}  // namespace

void PinCurrentThread(int cpu) {
  if (cpu >= 0) PinCurrentThreadTo({cpu});
}

void RunPinned(const std::vector<int>& cpus, const std::function<void()>& fn) {
  // Capturing by reference holds because the join below outlasts every use. The caller's own
  // affinity is untouched.
  std::thread thread([&] {
    PinCurrentThreadTo(cpus);
    fn();
  });
  thread.join();
}

uint32_t FirstPlaneBytesPerPixel(VideoFormat format) {
  switch (format) {
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
      return 2;
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
    case kVideoFormatPacked32:
      return 4;
    case kVideoFormatBGR24:
      return 3;
    default:
      return 1;
  }
}

namespace {

// Plane sizes of a tightly packed host frame (line size = width x bytes per
// pixel), in the order of the staging rule.
std::vector<uint64_t> PlaneBytes(VideoFormat format, uint32_t width, uint32_t height) {
  // Widened before multiplying, so large frames can't overflow 32 bits. For 1920x1080 this is
  // 2073600, and NV12 gets planes of 2073600 and 1036800 bytes.
  const uint64_t s = uint64_t{width} * height;
  switch (format) {
    case kVideoFormatI420: return {s, s / 4, s / 4};
    case kVideoFormatNV12: return {s, s / 2};
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY: return {2 * s};
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX: return {4 * s};
    case kVideoFormatGray8: return {s};
    case kVideoFormatI444: return {s, s, s};
    case kVideoFormatBGR24: return {3 * s};
    case kVideoFormatI422: return {s, s / 2, s / 2};
    case kVideoFormatI420A: return {s, s / 4, s / 4, s};
    case kVideoFormatI422A: return {s, s / 2, s / 2, s};
    case kVideoFormatI444A: return {s, s, s, s};
    default: return {};
  }
}

}  // namespace

HostFrame MakeHostFrame(VideoFormat format, uint32_t width, uint32_t height, uint32_t seed) {
  HostFrame host;
  // A linear congruential sequence, eight bytes a step: quick in a Debug
  // build too, and no two rows alike.
  uint64_t state = 0x9e3779b97f4a7c15ull * (seed + 1);
  const std::vector<uint64_t> sizes = PlaneBytes(format, width, height);
  host.planes.resize(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t>& plane = host.planes[i];
    plane.resize(sizes[i]);
    // The state carries over from plane to plane, so planes differ too. A tail shorter than eight
    // bytes keeps the zeros from resize.
    for (size_t k = 0; k + 8 <= plane.size(); k += 8) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      std::memcpy(plane.data() + k, &state, 8);
    }
    // Points into the vector's heap buffer, which stays put when the HostFrame is moved; a copy's
    // pointers would still refer to the original's planes.
    host.frame.data[i] = plane.data();
    host.bytes += sizes[i];
  }
  host.frame.line_size[0] = width * FirstPlaneBytesPerPixel(format);
  host.frame.width = width;
  host.frame.height = height;
  host.frame.format = format;
  return host;
}

CopyPair::CopyPair(size_t bytes) : from(bytes, 0x5a), to(bytes, 0xa5) {}

void CopyPair::Copy() {
  std::memcpy(to.data(), from.data(), from.size());
  // Nothing reads the destination, so this keeps the compiler from dropping the copy.
  benchmark::ClobberMemory();
}

// Rows are printed in the order they are added.
void AddRow(TableRow row) { g_rows.push_back(std::move(row)); }
const std::vector<TableRow>& Rows() { return g_rows; }

}  // namespace bench
