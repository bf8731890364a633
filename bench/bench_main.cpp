// The benchmark program: registers every area's benchmarks, runs them with
// Google Benchmark (its flags apply), and prints one markdown table of the
// ratios, built from the medians of the repetitions (or the single run).
//
// Own flags, taken out before Google Benchmark sees the rest:
//   --veldra_smoke            one short pass: small cold pools, short job runs
//   --veldra_table=PATH       also write the table to PATH
//   --veldra_job_seconds=N    length of each whole-job run (default 10)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {
namespace {

// One benchmark's figures: time per iteration and counters, in nanoseconds
// for times.
struct Figures {
  double time_ns = 0;
  std::map<std::string, double> counters;
  bool median = false;
};

double ToNanoseconds(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return value;
    case benchmark::kMicrosecond: return value * 1e3;
    case benchmark::kMillisecond: return value * 1e6;
    case benchmark::kSecond: return value * 1e9;
  }
  return value;
}

// Prints as the console reporter does and keeps, per benchmark, the median of
// its repetitions (or its only run).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool is_median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !is_median) continue;
      Figures& figures = figures_[run.run_name.function_name];
      if (figures.median && !is_median) continue;
      figures.median = is_median;
      figures.time_ns = ToNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
      figures.counters.clear();
      for (const auto& [name, counter] : run.counters) figures.counters[name] = counter.value;
    }
  }
  const std::map<std::string, Figures>& figures() const { return figures_; }

 private:
  std::map<std::string, Figures> figures_;
};

// "<benchmark>" is its time; "<benchmark>#<counter>" one of its counters.
bool Lookup(const std::map<std::string, Figures>& figures, const std::string& key, double* value) {
  if (key.empty()) return false;
  const size_t hash = key.find('#');
  const auto it = figures.find(key.substr(0, hash));
  if (it == figures.end()) return false;
  if (hash == std::string::npos) {
    *value = it->second.time_ns;
    return true;
  }
  const auto counter = it->second.counters.find(key.substr(hash + 1));
  if (counter == it->second.counters.end()) return false;
  *value = counter->second;
  return true;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

std::string Ratio(double ratio) {
  if (!std::isfinite(ratio)) return "—";
  return Fixed(ratio, ratio < 0.1 ? 3 : 2);
}

// subject / reference, or reference / subject when `inverse`.
std::string RatioCell(const std::map<std::string, Figures>& figures, const std::string& subject,
                      const std::string& reference, bool inverse) {
  double s = 0, r = 0;
  if (!Lookup(figures, subject, &s) || !Lookup(figures, reference, &r) || s <= 0 || r <= 0) return "—";
  return Ratio(inverse ? r / s : s / r);
}

std::string ValueCell(const std::map<std::string, Figures>& figures, const std::string& key) {
  double value = 0;
  if (!Lookup(figures, key, &value)) return "—";
  if (value == std::floor(value) && value < 1e9) return Fixed(value, 0);
  return Fixed(value, value < 10 ? 2 : value < 1000 ? 1 : 0);
}

std::string Table(const std::map<std::string, Figures>& figures) {
  std::ostringstream out;
  out << "| path | case | ÷ libyuv | swscale ÷ | ÷ traffic limit | ÷ memcpy | cold ÷ libyuv | cold swscale ÷"
         " | cold ÷ traffic limit | p50 µs | p99 µs |\n";
  out << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const TableRow& row : Rows()) {
    std::string label = row.label;
    if (!row.note.empty()) label += " (" + row.note + ")";
    for (const auto& [text, key] : row.extras) label += "; " + text + (key.empty() ? "" : ": " + ValueCell(figures, key));
    out << "| " << row.path << " | " << label << " | " << RatioCell(figures, row.subject, row.libyuv, false) << " | "
        << RatioCell(figures, row.subject, row.swscale, true) << " | "
        << RatioCell(figures, row.subject, row.traffic, false) << " | "
        << RatioCell(figures, row.subject, row.memcpy, false) << " | "
        << RatioCell(figures, row.cold_subject, row.cold_libyuv, false) << " | "
        << RatioCell(figures, row.cold_subject, row.cold_swscale, true) << " | "
        << RatioCell(figures, row.cold_subject, row.cold_traffic, false) << " | " << ValueCell(figures, row.p50)
        << " | " << ValueCell(figures, row.p99) << " |\n";
  }
  return out.str();
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options options;
  std::string table_path;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--veldra_smoke") {
      options.smoke = true;
    } else if (arg.rfind("--veldra_table=", 0) == 0) {
      table_path = arg.substr(std::strlen("--veldra_table="));
    } else if (arg.rfind("--veldra_job_seconds=", 0) == 0) {
      options.job_seconds = std::stod(arg.substr(std::strlen("--veldra_job_seconds=")));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (options.smoke) options.job_seconds = std::min(options.job_seconds, 0.2);
  bench::SetOptions(options);
  bench::PinCurrentThread(bench::PlanCpus().main);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  bench::RegisterScaleBenchmarks();
  bench::RegisterPathBenchmarks();

  bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string table = bench::Table(reporter.figures());
  std::cout << "\n" << table;
  if (!table_path.empty()) {
    std::ofstream file(table_path);
    file << table;
    if (!file) {
      std::cerr << "cannot write " << table_path << "\n";
      return 1;
    }
  }
  return 0;
}
