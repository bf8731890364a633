/*
 * Reduces a finished DemoRun to figures and presents them as console text, as key=value lines and
 * as an HTML page. AccountFrames and CrossCheck turn the counters and the plug-in's statistics
 * into a FrameAccount and a list of checks; the three presentations receive these two results
 * instead of computing their own. They also read the run's counters directly, each for itself, so
 * counting has to be over before the first call if their numbers are to match. Both file writers
 * build their whole text in memory and hand the descriptor to WriteFileBytes, which closes it.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "console.h"
#include "interruption.h"
#include "png_writer.h"
#include "y4m.h"

namespace veldra_host {
namespace {

// With a count of 0 the three percentiles are only initial values and not measurements; the
// console and the page look at `count` before they show them.
struct Percentiles {
  unsigned long long count = 0;
  int64_t p50 = 0;
  int64_t p95 = 0;
  int64_t p99 = 0;
};

Percentiles LatencyPercentiles(const std::vector<LatencySample>& samples) {
  Percentiles result;
  std::vector<int64_t> values;
  values.reserve(samples.size());
  for (const LatencySample& sample : samples) values.push_back(sample.latency_ms);
  std::sort(values.begin(), values.end());
  result.count = values.size();
  // Has to come before `rank` is used: with no values its index would be 0 - 1, which wraps to a
  // huge number.
  if (values.empty()) return result;
  // Nearest rank.
  auto rank = [&values](double p) {
    const size_t index = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    // Ranks count from 1 and the vector from 0. The clamp to 1..size keeps the index inside the
    // vector even if the multiplication rounds badly.
    return values[std::min(values.size(), std::max<size_t>(index, 1)) - 1];
  };
  result.p50 = rank(50);
  result.p95 = rank(95);
  result.p99 = rank(99);
  return result;
}

// Subtraction that stops at 0. The counts are unsigned, so 3 - 5 would otherwise come out as
// 18446744073709551614 lost frames when a later stage has counted more than an earlier one.
uint64_t Minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

const char* TypeName(int32_t type) {
  switch (type) {
    case 0:
      return "the pushed picture";
    case 1:
      return "the camera picture";
    case 2:
      return "the picture back from the cloud";
    default:
      return "?";
  }
}

// All figures are 0 when there were no reports; only `reports` tells that apart from a series of
// zeros.
struct SeriesFigures {
  unsigned long long reports = 0;
  double last = 0.0;
  double min = 0.0;
  double mean = 0.0;
  double max = 0.0;
};

// The mean gives each report the same weight, however long the time it stands for. RateCheck needs
// weights by time and so goes through the samples itself.
SeriesFigures FiguresOf(const StatSeries& series) {
  SeriesFigures figures;
  figures.reports = series.samples.size();
  if (series.samples.empty()) return figures;
  // Starting from the infinities lets the first sample set both bounds, whatever its sign. They
  // cannot leave the function, because a series without samples has returned above.
  figures.min = std::numeric_limits<double>::infinity();
  figures.max = -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (const StatSample& sample : series.samples) {
    figures.min = std::min(figures.min, sample.value);
    figures.max = std::max(figures.max, sample.value);
    sum += sample.value;
  }
  figures.mean = sum / static_cast<double>(series.samples.size());
  figures.last = series.samples.back().value;
  return figures;
}

// A key whose list of samples is empty counts as not reported, so a caller that gets a pointer may
// use samples.back() without a test. The pointer leads into `run` and is good only as long as its
// map is left alone.
const StatSeries* Find(const DemoRun& run, int32_t key) {
  const auto it = run.statistics.find(key);
  return it != run.statistics.end() && !it->second.samples.empty() ? &it->second : nullptr;
}

constexpr int64_t kRateWindowMs = 1000;
constexpr int64_t kRateWindowMarginMs = 100;

// `applicable` is looked at first: a check that could not be made has no meaningful `ok`.
const char* Verdict(const Check& check) {
  if (!check.applicable) return "n/a";
  return check.ok ? "agrees" : "DIFFERS";
}

// A rate statistic comes from windows of at least a second: each report's
// value times its window's length is the number of events in that window,
// the first event of all only opening the first window. The host counted the
// same events and read its count with every report.
Check RateCheck(const DemoRun& run, int32_t key, const char* what, const EventCounter& counter) {
  Check check;
  check.what = Format("key %d against %s", key, what);
  const StatSeries* series = Find(run, key);
  const uint64_t total = counter.count();
  if (series == nullptr) {
    // A window closes with the first event a second or more after it opened;
    // events that span less (with a margin for where the plug-in starts its
    // window) give no rate to compare.
    const int64_t span_ms = total >= 2 ? counter.last_ms() - counter.first_ms() : 0;
    // At a span of 1099 ms the check does not apply; from 1100 ms on a window should have closed,
    // and a missing report counts as a difference. Fewer than two events span 0 ms and so never
    // get that far.
    if (span_ms < kRateWindowMs + kRateWindowMarginMs) {
      check.applicable = false;
      check.detail = Format("not applicable: no complete rate window (the host counted %llu in %lld ms)",
                            static_cast<unsigned long long>(total), static_cast<long long>(span_ms));
      return check;
    }
    check.ok = false;
    check.detail = Format("no report; the host counted %llu over %lld ms", static_cast<unsigned long long>(total),
                          static_cast<long long>(span_ms));
    return check;
  }
  // Adds up events from rates. With the first event at 1000 ms and reports of 30.0 at 2000 ms and
  // at 3000 ms, the sum is 30 * 1 s + 30 * 1 s = 60 events. Each report's time is the start of the
  // next window, so the samples must be in the order of their times.
  double by_statistic = 0.0;
  int64_t window_start = counter.first_ms();
  for (const StatSample& sample : series->samples) {
    by_statistic += sample.value * static_cast<double>(sample.time_ms - window_start) / 1000.0;
    window_start = sample.time_ms;
  }
  // The count is the one read with the last report, not the final total, since events after that
  // report are in no window. One is taken off for the event that opened the first window: a count
  // of 61 in the example above gives 60 expected.
  const uint64_t at_last_report = series->samples.back().host_count;
  const double expected = at_last_report > 0 ? static_cast<double>(at_last_report - 1) : 0.0;
  // Two per cent of the expected events, but at least one whole event: 40 expected allow a
  // difference of 1, 300 allow 6. This absorbs rounded rates and events that fall close to the
  // edge of a window.
  const double tolerance = std::max(1.0, 0.02 * expected);
  check.ok = std::fabs(by_statistic - expected) <= tolerance;
  check.detail = Format("%llu windows account for %.1f events, the host counted %.0f in them (%llu in all)",
                        static_cast<unsigned long long>(series->samples.size()), by_statistic, expected,
                        static_cast<unsigned long long>(total));
  return check;
}

// The loopback cloud library reports its totals once more when the job ends.
void FinalValueCheck(const DemoRun& run, int32_t key, const char* what, uint64_t host,
                     std::vector<Check>* checks) {
  // A key that was not reported adds no check at all, unlike RateCheck, which returns one in any
  // case.
  const StatSeries* series = Find(run, key);
  if (series == nullptr) return;
  Check check;
  check.what = Format("key %d against %s", key, what);
  const double last = series->samples.back().value;
  // The statistic is a double and the host's count an integer, so it is rounded before the
  // comparison. There is no tolerance: being off by one event already differs.
  check.ok = static_cast<uint64_t>(std::llround(last)) == host;
  check.detail = Format("the cloud's last figure %.0f, the host counted %llu", last,
                        static_cast<unsigned long long>(host));
  checks->push_back(check);
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes that was begun: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters, padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The test adds to `i` instead of subtracting from size(), which is unsigned and would wrap for
  // a vector of fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make 24 bits, which are cut from the top into four groups of six, each an index
    // from 0 to 63 into the alphabet.
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, and zero bits fill the missing places. The single byte 77 has the
  // bits 010011 01; filled up they give the indexes 19 and 16, and the text is "TQ==". Two bytes
  // give three characters and one '='.
  if (i < bytes.size()) {
    const uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Goes through the original characters once, so the '&' of an entity it has just added is not
// escaped again. A single quote passes unchanged: text from here may stand inside an attribute
// only between double quotes, as it does throughout this page. Bytes of UTF-8 characters pass
// unchanged as well.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A series is drawn either as one line through its points, in the order they are stored, or with
// `dots` as a separate small circle for each point.
struct ChartSeries {
  std::string name;
  std::string colour;
  std::vector<std::pair<double, double>> points;  // seconds into the job, value
  bool dots = false;
};

// A step of 1, 2 or 5 times a power of ten that gives about `ticks` ticks.
double NiceStep(double range, int ticks) {
  // Rounds the step up, so that `ticks` steps cover at least the range. For a range of 60 and 5
  // ticks raw is 12 and power is 10; 10 is too small, so the step is 20 and three steps are
  // enough. The range must be above 0, as the logarithm has no usable value otherwise; SvgChart
  // puts 1 in place of 0 before it calls.
  const double raw = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached only if rounding makes 10 * power come out just below raw; the largest step is right
  // then too.
  return 10.0 * power;
}

// Draws one chart as an SVG element in a coordinate system 860 units wide, which the page scales.
// The legend is laid out before anything is written, because its number of rows decides where the
// plot begins and how tall the picture is. The value axis starts at 0. Titles, units and names are
// escaped here, so callers pass plain text; colours are written as they are.
std::string SvgChart(const std::string& title, const std::string& unit, double x_max,
                     const std::vector<ChartSeries>& series) {
  constexpr double kWidth = 860;
  constexpr double kLeft = 60;
  constexpr double kRight = 20;
  constexpr double kBottom = 40;
  constexpr double kPlotHeight = 220;
  constexpr double kLegendRow = 18;
  // The legend goes in rows under the title, as many as its entries need.
  struct LegendEntry {
    double x;
    double y;
  };
  // Holds one place for each series, under the same index, and is read again when the series are
  // drawn.
  std::vector<LegendEntry> legend;
  double legend_x = kLeft;
  double legend_y = 40;
  for (const ChartSeries& s : series) {
    // An estimate, since the width of the text is not known here: 16 for the colour square and its
    // gap, 6.6 for each byte of the name and 20 of space before the next entry. "encoded (14)" has
    // 12 characters and is given 16 + 79.2 + 20 = 115.2.
    const double entry_width = 16 + 6.6 * static_cast<double>(s.name.size()) + 20;
    // The second condition keeps an entry that is wider than a whole row where it is; without it
    // such an entry would first leave an empty row behind.
    if (legend_x + entry_width > kWidth - kRight && legend_x > kLeft) {
      legend_x = kLeft;
      legend_y += kLegendRow;
    }
    legend.push_back({legend_x, legend_y});
    legend_x += entry_width;
  }
  // With one row of legend the plot starts at 40 + 16 = 56 and the picture is 56 + 220 + 40 = 316
  // high. A second row moves both by 18, and the plot itself keeps its height.
  const double top = legend_y + 16;
  const double height = top + kPlotHeight + kBottom;

  double y_max = 0.0;
  for (const ChartSeries& s : series) {
    for (const auto& point : s.points) y_max = std::max(y_max, point.second);
  }
  // When all values are 0 the axis runs to 1 instead, which keeps NiceStep away from log10(0) and
  // `py` from a division by 0.
  const double y_step = NiceStep(y_max > 0 ? y_max : 1.0, 5);
  // Raises the top of the axis to a whole number of steps, so that the highest grid line is the
  // upper edge of the plot: a largest value of 31.2 gives a step of 10 and an axis up to 40.
  y_max = std::ceil((y_max > 0 ? y_max : 1.0) / y_step) * y_step;
  x_max = std::max(x_max, 1.0);
  const double x_step = NiceStep(x_max, 10);
  const double plot_w = kWidth - kLeft - kRight;
  auto px = [&](double x) { return kLeft + x / x_max * plot_w; };
  // SVG counts y downwards, so the value is subtracted from the bottom edge. With `top` at 56 the
  // value 0 lies at 276 and y_max at 56.
  auto py = [&](double y) { return top + kPlotHeight - y / y_max * kPlotHeight; };

  std::ostringstream svg;
  // Holds for each floating-point number streamed from here on, coordinates and axis labels alike:
  // one decimal and no exponent.
  svg.setf(std::ios::fixed);
  svg.precision(1);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << kWidth << ' ' << height
      << "\" role=\"img\" aria-label=\"" << HtmlEscape(title) << "\">\n";
  svg << "<text x=\"" << kLeft << "\" y=\"22\" class=\"title\">" << HtmlEscape(title) << "</text>\n";
  // Repeated addition of the step can end slightly above y_max; the extra half step in the limit
  // makes sure the top line is still drawn.
  for (double y = 0; y <= y_max + y_step / 2; y += y_step) {
    svg << "<line x1=\"" << kLeft << "\" x2=\"" << kWidth - kRight << "\" y1=\"" << py(y) << "\" y2=\""
        << py(y) << "\" class=\"grid\"/>";
    svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << py(y) + 4 << "\" class=\"ytick\">" << y << "</text>\n";
  }
  for (double x = 0; x <= x_max + x_step / 2; x += x_step) {
    svg << "<line x1=\"" << px(x) << "\" x2=\"" << px(x) << "\" y1=\"" << top << "\" y2=\""
        << top + kPlotHeight << "\" class=\"grid\"/>";
    svg << "<text x=\"" << px(x) << "\" y=\"" << top + kPlotHeight + 16 << "\" class=\"xtick\">" << x
        << "</text>\n";
  }
  svg << "<text x=\"" << kLeft + plot_w / 2 << "\" y=\"" << height - 6
      << "\" class=\"xtick\">seconds into the job</text>\n";
  svg << "<text x=\"14\" y=\"" << top + kPlotHeight / 2 << "\" class=\"unit\" transform=\"rotate(-90 14 "
      << top + kPlotHeight / 2 << ")\">" << HtmlEscape(unit) << "</text>\n";
  // Lines drawn later are thinner and dashed, so that a series equal to one
  // drawn before it (the pulled rate under the virtual camera's, often)
  // shows through the gaps.
  static constexpr const char* kDashes[] = {"", "9 5", "4 4", "2 5", "1 3"};
  // Leaves room for each series to be 0.8 thinner than the one before and still visible: four
  // lines get the widths 4.7, 3.9, 3.1 and 2.3.
  double stroke = 1.5 + 0.8 * static_cast<double>(series.size());
  // Counts only the lines drawn so far. Dots use up neither a dash pattern nor a width, so the
  // first line is solid even when dots come before it.
  size_t lines = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const ChartSeries& s = series[i];
    if (s.dots) {
      for (const auto& point : s.points) {
        svg << "<circle cx=\"" << px(point.first) << "\" cy=\"" << py(point.second)
            << "\" r=\"1.6\" fill=\"" << s.colour << "\" fill-opacity=\"0.5\"/>";
      }
    } else if (!s.points.empty()) {
      // From the fifth line on the last pattern is used again, so the index stays inside the
      // table.
      const char* dashes = kDashes[std::min(lines++, std::size(kDashes) - 1)];
      svg << "<polyline fill=\"none\" stroke-linejoin=\"round\" stroke-width=\"" << stroke << "\" stroke=\""
          << s.colour << "\"";
      if (*dashes != '\0') svg << " stroke-dasharray=\"" << dashes << "\"";
      svg << " points=\"";
      for (const auto& point : s.points) svg << px(point.first) << ',' << py(point.second) << ' ';
      svg << "\"/>";
      stroke -= 0.8;
    }
    // The text's y is its baseline; the 12 by 12 square starts 10 above it and so stands level
    // with the letters.
    svg << "\n<rect x=\"" << legend[i].x << "\" y=\"" << legend[i].y - 10
        << "\" width=\"12\" height=\"12\" fill=\"" << s.colour << "\"/><text x=\"" << legend[i].x + 16
        << "\" y=\"" << legend[i].y << "\" class=\"legend\">" << HtmlEscape(s.name) << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

// Moves a statistic's reports onto the chart's time axis, in seconds since the job started. A key
// without reports gives a series with a name but no points, which ChartOrNote then lists in its
// note.
ChartSeries StatChartSeries(const DemoRun& run, int32_t key, const std::string& name,
                            const std::string& colour) {
  ChartSeries series{name, colour, {}, false};
  const StatSeries* stat = Find(run, key);
  if (stat == nullptr) return series;
  for (const StatSample& sample : stat->samples) {
    const double x = static_cast<double>(sample.time_ms - run.job_start_ms) / 1000.0;
    // A report from before the start of the job would lie to the left of the axis and is left out.
    if (x >= 0) series.points.emplace_back(x, sample.value);
  }
  return series;
}

// A chart of the series that have data; a note names those without. With
// none at all, the note says why instead of an empty chart.
std::string ChartOrNote(const std::string& title, const std::string& unit, double x_max,
                        const std::vector<ChartSeries>& series, const std::string& why_none) {
  // Only series with points go on to SvgChart, so the legend has no entry without a line, and
  // widths and dash patterns are shared out among those really drawn.
  std::vector<ChartSeries> drawn;
  std::string missing;
  for (const ChartSeries& s : series) {
    if (!s.points.empty()) {
      drawn.push_back(s);
    } else {
      missing += (missing.empty() ? "" : ", ") + s.name;
    }
  }
  // The title doubles as the noun of this sentence ("No frames per second: ..."), and `why_none`
  // completes it without a full stop of its own.
  if (drawn.empty()) return "<p class=\"note\">No " + HtmlEscape(title) + ": " + HtmlEscape(why_none) + ".</p>\n";
  std::string html = SvgChart(title, unit, x_max, drawn);
  if (!missing.empty()) html += "<p class=\"note\">Not reported in this job: " + HtmlEscape(missing) + ".</p>\n";
  return html;
}

// What a statistic's figures mean: a mean is taken of rates and times only;
// counters and states give their last value (and counters their largest).
enum class StatKind { kMeasure, kCounter, kState, kMarker };
// A key that is not listed counts as a measure, so a new counter or state has to be entered here
// or the tables will show a mean of it. The range ends at 22 because 23, 24, 25 and 28 are rates,
// although they stand among the counters.
StatKind KindOf(int32_t key) {
  if ((key >= 15 && key <= 22) || key == 26 || key == 27) return StatKind::kCounter;
  if (key == 29) return StatKind::kState;
  if (key == 38) return StatKind::kMarker;
  return StatKind::kMeasure;
}

// The table's cells after "reports": last, min, mean, max; "-" where the
// figure means nothing for the key.
std::vector<std::string> StatCells(int32_t key, const SeriesFigures& f) {
  // Gives four cells in each case: the console reads cells[0] to cells[3] without a test, and the
  // page's table has four columns for them. A marker shows dashes only, as its value is always 0
  // and just the number of its reports says something.
  const std::string dash = "-";
  switch (KindOf(key)) {
    case StatKind::kMeasure:
      return {Format("%.2f", f.last), Format("%.2f", f.min), Format("%.2f", f.mean), Format("%.2f", f.max)};
    case StatKind::kCounter: return {Format("%.0f", f.last), dash, dash, Format("%.0f", f.max)};
    case StatKind::kState: return {Format("%.0f", f.last), dash, dash, dash};
    case StatKind::kMarker: return {dash, dash, dash, dash};
  }
  return {dash, dash, dash, dash};
}

// There is no default branch, so a compiler that warns about unhandled enumerators will point here
// when an Output is added.
const char* OutputTitle(Output output) {
  switch (output) {
    case Output::kVirtualCamera: return "virtual camera";
    case Output::kPushed: return "pushed stream";
    case Output::kSnapshot: return "snapshot";
    case Output::kReport: return "report";
    case Output::kSummary: return "summary";
    case Output::kLogs: return "logs";
  }
  return "?";
}

// An interruption takes precedence over failures: a run that has both is called interrupted, and
// the failures are listed all the same.
std::string OutcomeText(const DemoRun& run) {
  if (run.interrupted_signal != 0) return "interrupted";
  return run.failures.empty() ? "ok" : "failed";
}

// Every key the plug-in reports under, and any other key that came.
std::vector<int32_t> SummaryKeys(const DemoRun& run) {
  // Key 32 has no name in StatisticName and gets no row of its own accord, but it does get one if
  // a report came under it, through the second loop. Keys without reports stay in the list, so the
  // tables also show what was silent.
  std::vector<int32_t> keys;
  for (int32_t key = 14; key <= 44; ++key) {
    if (key != 32) keys.push_back(key);
  }
  for (const auto& entry : run.statistics) {
    if (std::find(keys.begin(), keys.end(), entry.first) == keys.end()) keys.push_back(entry.first);
  }
  // Unexpected keys were appended behind 44; sorting puts them where a reader looks for them.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// The console and the page both take their names from here. The unit is part of the name, because
// the value columns have none. SummaryKeys runs through 14 to 44 by itself, so a new key beyond
// that range needs a change there as well if it is to appear without reports.
const char* StatisticName(int32_t key) {
  switch (key) {
    case 14: return "push: encoded frames per second";
    case 15: return "cloud: packets received";
    case 16: return "cloud: kilobytes received";
    case 17: return "cloud: pictures decoded";
    case 18: return "cloud: pictures returned";
    case 19: return "cloud: decode errors";
    case 20: return "cloud: packets dropped";
    case 21: return "cloud: packets queued";
    case 22: return "cloud: key frames received";
    case 23: return "cloud: received bit rate (kbit/s)";
    case 24: return "pull: audio pieces per second";
    case 25: return "pull: video frames per second";
    case 26: return "cloud: audio pieces sent";
    case 27: return "cloud: keep-alives sent";
    case 28: return "cloud: pictures returned per second";
    case 29: return "cloud: job state (0 idle, 2 running, 3 ending)";
    case 30: return "virtual camera: frames sent per second";
    case 31: return "push: camera frames in per second";
    case 33: return "push: encode time (ms)";
    case 34: return "cloud: packets received per second";
    case 35: return "cloud: processing time per picture (ms)";
    case 36: return "push: conversion time (ms)";
    case 37: return "camera path: processing time (ms)";
    case 38: return "applet: picture shown (value always 0)";
    case 39: return "pull: conversion time (ms)";
    case 40: return "push: capture to cloud hand-over (ms)";
    case 41: return "camera path: capture to virtual camera (ms)";
    case 42: return "applet: capture to applet item (ms)";
    case 43: return "pull: capture to virtual camera (ms)";
    case 44: return "pull: stream delay after warm-up (ms)";
    default: return "(not a known key)";
  }
}

// Follows the frames from stage to stage and puts each loss down to the stage where the count
// falls. For type 2 with 300 planned, 298 taken and pushed, 295 encoder calls, 1 failure, 294
// encoded, 290 pulled and 289 shown, the losses are 2 late, 3 on the push path, 1 in the encoder,
// 4 in the cloud and 1 not shown: 11 in all, which is 300 - 289.
FrameAccount AccountFrames(const DemoRun& run) {
  const HostCounters& c = *run.counters;
  FrameAccount account;
  account.shown = c.virtual_camera_frames.count();
  const uint64_t taken = c.camera_frames.load();
  // Periods missed, and those the camera never reached when it ended early.
  account.camera_late = Minus(run.planned_frames, taken);
  // With type 1 the shown picture does not pass the encoder or the cloud, so losses there cost the
  // virtual camera nothing and are not counted. With type 0 the encoded frames are compared with
  // the shown ones directly, and the cloud has no share.
  if (run.type == 1) {
    account.not_shown = Minus(c.camera_path_sent.load(), account.shown);
  } else {
    account.push_dropped = Minus(c.push_sent.count(), c.encode_calls.load());
    account.encode_failures = c.encode_failures.load();
    if (run.type == 2) {
      account.cloud_lost = Minus(c.encoded.count(), c.pulled_video.count());
      account.not_shown = Minus(c.pulled_video.count(), account.shown);
    } else {
      account.not_shown = Minus(c.encoded.count(), account.shown);
    }
  }
  // Taken from the two ends and not as the sum of the stages: Minus may have cut a stage off at 0,
  // and the total stays right all the same.
  account.dropped_total = Minus(run.planned_frames, account.shown);
  return account;
}

// Compares pairs of figures that were counted independently of each other. The order of the calls
// is the order of the lines on the console and on the page. The number of checks varies, since a
// final value that was not reported and a pushed stream that does not exist add none.
std::vector<Check> CrossCheck(const DemoRun& run) {
  const HostCounters& c = *run.counters;
  std::vector<Check> checks;
  checks.push_back(RateCheck(run, 31, "the frames given to SendVeldraVideo", c.push_sent));
  checks.push_back(RateCheck(run, 14, "the packets the encoder made", c.encoded));
  checks.push_back(RateCheck(run, 25, "the pulled frames the sink got", c.pulled_video));
  checks.push_back(RateCheck(run, 30, "the frames the virtual camera took", c.virtual_camera_frames));
  checks.push_back(RateCheck(run, 24, "the audio pieces the sink got", c.audio_pieces));
  {
    Check check;
    check.what = "key 38 reports against the applet item's pictures";
    const StatSeries* series = Find(run, 38);
    // No reports at all count as 0, which agrees with an applet item that showed no picture.
    const uint64_t reports = series != nullptr ? series->samples.size() : 0;
    check.ok = reports == c.applet_frames.load();
    check.detail = Format("%llu reports, %llu pictures", static_cast<unsigned long long>(reports),
                          static_cast<unsigned long long>(c.applet_frames.load()));
    checks.push_back(check);
  }
  // These three compare running totals, not rates, and so also cover the events after the last
  // rate window, which RateCheck leaves out.
  FinalValueCheck(run, 15, "the packets the encoder made", c.encoded.count(), &checks);
  FinalValueCheck(run, 18, "the pulled frames the sink got", c.pulled_video.count(), &checks);
  FinalValueCheck(run, 26, "the audio pieces the sink got", c.audio_pieces.count(), &checks);
  if (run.pushed_exists) {
    Check check;
    check.what = "pushed.h264 against the encoder's bytes";
    // Compares bytes and not packets, so a packet written only in part shows up too.
    check.ok = run.pushed_bytes == c.encoded_bytes.load();
    check.detail = Format("%llu bytes in the file, %llu encoded",
                          static_cast<unsigned long long>(run.pushed_bytes),
                          static_cast<unsigned long long>(c.encoded_bytes.load()));
    checks.push_back(check);
  }
  {
    Check check;
    check.what = "virtual_camera.y4m against the frames the virtual camera took";
    // Frames that the writer dropped because its queue was full are accounted for and do not make
    // this check differ; only a frame that is neither written nor counted as dropped does.
    check.ok = run.y4m_frames + run.output_dropped == c.virtual_camera_frames.count();
    check.detail = Format("%llu written and %llu dropped by the writer, %llu taken",
                          static_cast<unsigned long long>(run.y4m_frames),
                          static_cast<unsigned long long>(run.output_dropped),
                          static_cast<unsigned long long>(c.virtual_camera_frames.count()));
    checks.push_back(check);
  }
  return checks;
}

// Prints the job first, then the frames along their path, the timing, the table of statistics and
// the checks. It only reads what it is given, and no line depends on an earlier one.
void PrintSummary(const DemoRun& run, const FrameAccount& account, const std::vector<Check>& checks) {
  const HostCounters& c = *run.counters;
  const Percentiles latency = LatencyPercentiles(run.latencies);
  PrintLine("%s", "");
  PrintLine("=== summary ===");
  // The cast comes before the division so that a fractional rate survives: 30000/1001 is printed
  // as 29.970, where whole numbers would give 29.
  PrintLine("job       %.2f s of camera at %u/%u fps (%.3f), %s; the virtual camera shows %s", run.seconds,
            run.fps_num, run.fps_den, static_cast<double>(run.fps_num) / run.fps_den, run.source.c_str(),
            TypeName(run.type));
  PrintLine("pacing    %s%s%s", run.pacing.c_str(), run.orientation.empty() ? "" : "; ", run.orientation.c_str());
  if (run.interrupted_signal != 0) {
    PrintLine("ended     early: interrupted by %s, the camera stopped after %llu of %llu frames",
              Interruption::Name(run.interrupted_signal), static_cast<unsigned long long>(c.camera_frames.load()),
              static_cast<unsigned long long>(run.planned_frames));
  }
  PrintLine("frames    planned %llu, taken %llu, pushed %llu, encoded %llu (%llu key frames, %.1f kB), "
            "pulled %llu, virtual camera %llu",
            static_cast<unsigned long long>(run.planned_frames),
            static_cast<unsigned long long>(c.camera_frames.load()),
            static_cast<unsigned long long>(c.push_sent.count()),
            static_cast<unsigned long long>(c.encoded.count()),
            static_cast<unsigned long long>(c.key_frames.load()), c.encoded_bytes.load() / 1024.0,
            static_cast<unsigned long long>(c.pulled_video.count()),
            static_cast<unsigned long long>(account.shown));
  PrintLine("drops     not taken by the camera %llu, push path %llu, encode failures %llu, lost in the cloud %llu, "
            "not shown by the virtual camera %llu: %llu of %llu planned frames",
            static_cast<unsigned long long>(account.camera_late),
            static_cast<unsigned long long>(account.push_dropped),
            static_cast<unsigned long long>(account.encode_failures),
            static_cast<unsigned long long>(account.cloud_lost),
            static_cast<unsigned long long>(account.not_shown),
            static_cast<unsigned long long>(account.dropped_total),
            static_cast<unsigned long long>(run.planned_frames));
  PrintLine("camera    %llu frames handed on less than half a frame period after the one before (the camera "
            "thread ran late)",
            static_cast<unsigned long long>(c.camera_bunched.load()));
  PrintLine("output    the virtual camera's writer dropped %llu of the %llu frames it took (its queue was full); "
            "%llu written",
            static_cast<unsigned long long>(run.output_dropped), static_cast<unsigned long long>(account.shown),
            static_cast<unsigned long long>(run.y4m_frames));
  // Microseconds to milliseconds per call: 4500 us in 3 calls are 1.50 ms. A timing without calls
  // gives 0 instead of a division by 0.
  auto mean_ms = [](const VirtualCameraOutput::Timing& t) {
    return t.calls > 0 ? static_cast<double>(t.total_us) / t.calls / 1000.0 : 0.0;
  };
  PrintLine("handover  SendVideoFrame kept the plug-in's thread %.2f ms on average, %.2f ms at most; the writer "
            "thread took %.2f ms a frame on average, %.2f ms at most",
            mean_ms(run.hand_over), run.hand_over.max_us / 1000.0, mean_ms(run.write), run.write.max_us / 1000.0);
  PrintLine("failures  refused by SendVeldraVideo %llu, by SendVirtualCameraVideo %llu, by the virtual "
            "camera %llu, by the applet item %llu",
            static_cast<unsigned long long>(c.push_rejected.load()),
            static_cast<unsigned long long>(c.camera_path_rejected.load()),
            static_cast<unsigned long long>(c.virtual_camera_refused.load()),
            static_cast<unsigned long long>(c.applet_refused.load()));
  PrintLine("other     audio pieces %llu, keep-alives %llu, applet pictures %llu, encoder kind %d, "
            "start result after %lld ms",
            static_cast<unsigned long long>(c.audio_pieces.count()),
            static_cast<unsigned long long>(run.keep_alives),
            static_cast<unsigned long long>(c.applet_frames.load()), run.encoder_kind,
            static_cast<long long>(run.start_result_delay_ms));
  if (latency.count > 0) {
    PrintLine("latency   capture to virtual camera: p50 %lld ms, p95 %lld ms, p99 %lld ms (%llu frames)",
              static_cast<long long>(latency.p50), static_cast<long long>(latency.p95),
              static_cast<long long>(latency.p99), latency.count);
  } else {
    PrintLine("latency   capture to virtual camera: no frame");
  }
  PrintLine("%s", "");
  PrintLine("statistics reported by the plug-in");
  PrintLine("  key  %-42s %7s %10s %10s %10s %10s", "name", "reports", "last", "min", "mean", "max");
  for (const int32_t key : SummaryKeys(run)) {
    const auto it = run.statistics.find(key);
    // A key that never came keeps its row, with 0 reports and dashes, so that it cannot be
    // mistaken for one whose value was 0.
    if (it == run.statistics.end() || it->second.samples.empty()) {
      PrintLine("  %3d  %-42s %7d %10s %10s %10s %10s", key, StatisticName(key), 0, "-", "-", "-", "-");
      continue;
    }
    const SeriesFigures f = FiguresOf(it->second);
    const std::vector<std::string> cells = StatCells(key, f);
    PrintLine("  %3d  %-42s %7llu %10s %10s %10s %10s", key, StatisticName(key), f.reports, cells[0].c_str(),
              cells[1].c_str(), cells[2].c_str(), cells[3].c_str());
  }
  PrintLine("%s", "");
  PrintLine("checks: the host's own counts against the reported figures");
  for (const Check& check : checks) {
    PrintLine("  %-9s %s: %s", Verdict(check), check.what.c_str(), check.detail.c_str());
  }
}

// The one place that decides between plain and marked names. The console, the summary and the
// page's links all ask here, so they agree on what a file is called after an interrupted or failed
// run.
std::string PlacedName(const DemoRun& run, Output output) {
  return run.mark.empty() ? OutputName(output) : MarkedName(output, run.mark);
}

// `run.made` lists the outputs that exist so far; WriteReportHtml and WriteSummaryText use this to
// name no file that was not made.
bool Made(const DemoRun& run, Output output) {
  return std::find(run.made.begin(), run.made.end(), output) != run.made.end();
}

void PrintFiles(const DemoRun& run, const std::vector<std::filesystem::path>& placed) {
  PrintLine("%s", "");
  // The text made by Format is a temporary that lives until the whole call is finished, so the
  // pointer from c_str() is still good while the line is printed.
  PrintLine("files%s", run.mark.empty() ? "" : Format(" (this run %s: its results are named so, the earlier ones "
                                                       "stay as they were)", run.mark.c_str()).c_str());
  for (const std::filesystem::path& path : placed) {
    for (const Output output : kOutputs) {
      // Finds out which output a path is by its file name alone. The names compared with must
      // carry the same mark as the placed files, and a path that matches no output is not printed.
      if (path.filename() != PlacedName(run, output)) continue;
      std::string detail;
      if (output == Output::kVirtualCamera) {
        detail = Format(" (%llu frames, 1920x1080 4:2:0)", static_cast<unsigned long long>(run.y4m_frames));
      } else if (output == Output::kPushed) {
        detail = Format(" (%llu bytes of H.264)", static_cast<unsigned long long>(run.pushed_bytes));
      }
      PrintLine("  %-15s %s%s", OutputTitle(output), Printable(PathToUtf8(path)).c_str(), detail.c_str());
    }
  }
  if (!run.external_logs.empty()) PrintLine("  %-15s %s", "logs", Printable(run.external_logs).c_str());
  for (const std::string& removed : run.removed) PrintLine("  removed         %s", removed.c_str());
}

// Writes one key=value pair per line. Apart from the statistics and the failures the keys are the
// same for each run, so a script can rely on finding them. `fd` is used up, whatever the result.
bool WriteSummaryText(const DemoRun& run, const FrameAccount& account, const std::vector<Check>& checks, int fd,
                      std::string* error) {
  const HostCounters& c = *run.counters;
  const Percentiles latency = LatencyPercentiles(run.latencies);
  std::ostringstream out;
  // The parameter is `auto`, so each value goes to the stream in its own type and no line needs a
  // format of its own.
  auto line = [&out](const char* key, auto value) { out << key << '=' << value << '\n'; };
  line("status", OutcomeText(run));
  // The key is written for an uninterrupted run too, with nothing after the '='.
  line("interrupted", run.interrupted_signal != 0 ? Interruption::Name(run.interrupted_signal) : "");
  line("seconds", run.seconds);
  line("fps_num", run.fps_num);
  line("fps_den", run.fps_den);
  line("pacing", run.pacing);
  line("type", run.type);
  line("planned_frames", run.planned_frames);
  line("camera_frames", c.camera_frames.load());
  line("camera_late", account.camera_late);
  line("camera_bunched", c.camera_bunched.load());
  line("push_sent", c.push_sent.count());
  line("push_dropped", account.push_dropped);
  line("encode_calls", c.encode_calls.load());
  line("encoded", c.encoded.count());
  line("encode_failures", account.encode_failures);
  line("encoded_bytes", c.encoded_bytes.load());
  line("key_frames", c.key_frames.load());
  line("pulled_video", c.pulled_video.count());
  line("cloud_lost", account.cloud_lost);
  line("camera_path_sent", c.camera_path_sent.load());
  line("virtual_camera_frames", account.shown);
  line("virtual_camera_refused", c.virtual_camera_refused.load());
  line("not_shown", account.not_shown);
  line("output_dropped", run.output_dropped);
  line("y4m_frames", run.y4m_frames);
  line("handover_max_us", run.hand_over.max_us);
  line("write_max_us", run.write.max_us);
  line("dropped_total", account.dropped_total);
  line("audio_pieces", c.audio_pieces.count());
  line("keep_alives", run.keep_alives);
  line("applet_frames", c.applet_frames.load());
  line("encoder_kind", run.encoder_kind);
  line("latency_p50_ms", latency.p50);
  line("latency_p95_ms", latency.p95);
  line("latency_p99_ms", latency.p99);
  // Counts only the checks that could be made, so `ran` plus the not applicable ones is the length
  // of the list. Of 12 checks with 2 not applicable and 1 that differs, the lines say 10, 1 and 2.
  size_t ran = 0;
  size_t failed = 0;
  for (const Check& check : checks) {
    if (!check.applicable) continue;
    ++ran;
    failed += check.ok ? 0 : 1;
  }
  line("checks", ran);
  line("checks_failed", failed);
  line("checks_not_applicable", checks.size() - ran);
  // Goes through the keys in the run's statistics only, whereas the tables on the console and the
  // page also list the silent ones.
  for (const auto& [key, series] : run.statistics) {
    const SeriesFigures f = FiguresOf(series);
    out << "stat_" << key << "_reports=" << f.reports << '\n';
    out << "stat_" << key << "_last=" << f.last << '\n';
  }
  // The files as they will be named in the folder; the summary itself and
  // the report, which is written before it.
  const std::vector<std::pair<const char*, Output>> files = {{"virtual_camera_file", Output::kVirtualCamera},
                                                             {"pushed_file", Output::kPushed},
                                                             {"snapshot_file", Output::kSnapshot},
                                                             {"report_file", Output::kReport}};
  for (const auto& [key, output] : files) {
    // An output that was not made keeps its key but has an empty value.
    line(key, Made(run, output) ? Printable(PathToUtf8(run.out / PlacedName(run, output))) : std::string());
  }
  // Named without asking Made, because this text is that very file.
  line("summary_file", Printable(PathToUtf8(run.out / PlacedName(run, Output::kSummary))));
  // The number comes first; after it the key "failure" is repeated, once for each reason.
  line("failures", run.failures.size());
  for (const std::string& failure : run.failures) line("failure", Printable(failure));
  const std::string text = out.str();
  return WriteFileBytes(fd, std::vector<uint8_t>(text.begin(), text.end()), error);
}

// Builds a page that can be read on its own: styles, charts and the snapshot are embedded, and
// only the list of files at the end links to anything. Texts that come from the run go through
// HtmlEscape on their way in, and whatever is added here should too. `fd` is used up, whatever the
// result.
bool WriteReportHtml(const DemoRun& run, const FrameAccount& account, const std::vector<Check>& checks,
                     const std::vector<uint8_t>& snapshot_png, int fd, std::string* error) {
  const HostCounters& c = *run.counters;
  const Percentiles latency = LatencyPercentiles(run.latencies);
  // The length of the time axis in both charts, never less than a second, so that a job that ended
  // at once still has an axis.
  const double job_seconds = std::max(1.0, static_cast<double>(run.job_end_ms - run.job_start_ms) / 1000.0);
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       << "<title>Veldra demo job</title>\n<style>\n"
       << "body{font-family:system-ui,sans-serif;margin:2em auto;max-width:920px;color:#222}\n"
       << "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.6em}\n"
       << "table{border-collapse:collapse;font-size:.9em}td,th{padding:2px 10px;text-align:right}"
       << "td:nth-child(2),th:nth-child(2){text-align:left}\n"
       << "tr:nth-child(even){background:#f3f3f3}.bad{color:#b00;font-weight:bold}.ok{color:#070}"
       << ".note{color:#555;font-size:.9em}\n"
       << "img{max-width:100%;border:1px solid #ccc}svg{width:100%;height:auto;background:#fcfcfc;"
       << "border:1px solid #ddd}\n.grid{stroke:#e3e3e3}.ytick{font-size:11px;text-anchor:end}"
       << ".xtick{font-size:11px;text-anchor:middle}.title{font-size:14px;font-weight:bold}"
       << ".legend,.unit{font-size:12px}\n</style></head><body>\n";
  html << "<h1>Veldra demo job</h1>\n<p>" << HtmlEscape(run.source) << ", "
       << Format("%.2f s at %u/%u fps", run.seconds, run.fps_num, run.fps_den)
       << " (" << HtmlEscape(run.pacing) << "); the virtual camera shows " << TypeName(run.type) << ".";
  if (!run.orientation.empty()) html << ' ' << HtmlEscape(run.orientation) << '.';
  html << "</p>\n";
  if (run.interrupted_signal != 0) {
    html << "<p class=\"bad\">Interrupted by " << Interruption::Name(run.interrupted_signal)
         << Format(": the camera stopped after %llu of %llu frames and the job was ended.",
                   static_cast<unsigned long long>(c.camera_frames.load()),
                   static_cast<unsigned long long>(run.planned_frames))
         << "</p>\n";
  }
  if (!run.failures.empty()) {
    html << "<p class=\"bad\">The run failed:";
    for (const std::string& failure : run.failures) html << ' ' << HtmlEscape(failure) << '.';
    html << "</p>\n";
  }
  html << "<table>\n";
  // Escapes both cells itself, so callers pass plain text; markup in a value would appear as text
  // on the page.
  auto row = [&html](const std::string& name, const std::string& value) {
    html << "<tr><th style=\"text-align:left\">" << HtmlEscape(name) << "</th><td style=\"text-align:left\">"
         << HtmlEscape(value) << "</td></tr>\n";
  };
  auto mean_ms = [](const VirtualCameraOutput::Timing& t) {
    return t.calls > 0 ? static_cast<double>(t.total_us) / t.calls / 1000.0 : 0.0;
  };
  row("frames", Format("planned %llu, pushed %llu, encoded %llu, pulled %llu, virtual camera %llu",
                       static_cast<unsigned long long>(run.planned_frames),
                       static_cast<unsigned long long>(c.push_sent.count()),
                       static_cast<unsigned long long>(c.encoded.count()),
                       static_cast<unsigned long long>(c.pulled_video.count()),
                       static_cast<unsigned long long>(account.shown)));
  row("drops", Format("not taken by the camera %llu, push path %llu, encode failures %llu, lost in the cloud %llu, not "
                      "shown %llu (%llu in all)",
                      static_cast<unsigned long long>(account.camera_late),
                      static_cast<unsigned long long>(account.push_dropped),
                      static_cast<unsigned long long>(account.encode_failures),
                      static_cast<unsigned long long>(account.cloud_lost),
                      static_cast<unsigned long long>(account.not_shown),
                      static_cast<unsigned long long>(account.dropped_total)));
  row("virtual camera's writer",
      Format("dropped %llu of the %llu frames it took (its queue was full), wrote %llu",
             static_cast<unsigned long long>(run.output_dropped), static_cast<unsigned long long>(account.shown),
             static_cast<unsigned long long>(run.y4m_frames)));
  row("hand-over", Format("SendVideoFrame kept the plug-in's thread %.2f ms on average, %.2f ms at most; a write "
                          "took %.2f ms on average, %.2f ms at most",
                          mean_ms(run.hand_over), run.hand_over.max_us / 1000.0, mean_ms(run.write),
                          run.write.max_us / 1000.0));
  row("capture to virtual camera",
      latency.count > 0 ? Format("p50 %lld ms, p95 %lld ms, p99 %lld ms over %llu frames",
                                 static_cast<long long>(latency.p50), static_cast<long long>(latency.p95),
                                 static_cast<long long>(latency.p99), latency.count)
                        : std::string("no frame"));
  row("pushed stream", Format("%llu bytes, %llu key frames", static_cast<unsigned long long>(c.encoded_bytes.load()),
                              static_cast<unsigned long long>(c.key_frames.load())));
  html << "</table>\n";

  html << "<h2>Snapshot of the applet item at the end</h2>\n";
  // An empty vector stands for "no picture". Otherwise the PNG goes into the page as text and
  // grows by a third: 300000 bytes become 400000 characters.
  if (!snapshot_png.empty()) {
    html << "<img alt=\"the last picture back from the cloud\" src=\"data:image/png;base64," << Base64(snapshot_png)
         << "\">\n";
  } else {
    html << "<p>No picture came back.</p>\n";
  }

  // The time is derived from the frames taken and the rate: 15 frames at 30/1 are 15 * 1 / 30 =
  // 0.5 s. It is shown only when none of the four rates was reported.
  const std::string no_window = Format("a rate needs a whole one-second window, and the camera ran %.1f s",
                                       static_cast<double>(c.camera_frames.load()) * run.fps_den / run.fps_num);
  // The number in each name is the statistic's key, which leads the reader to its row in the table
  // below.
  html << "<h2>Frame rates</h2>\n"
       << ChartOrNote("frames per second", "fps", job_seconds,
                      {StatChartSeries(run, 31, "camera in (31)", "#888888"),
                       StatChartSeries(run, 14, "encoded (14)", "#1f77b4"),
                       StatChartSeries(run, 25, "pulled (25)", "#2ca02c"),
                       StatChartSeries(run, 30, "virtual camera (30)", "#d62728")},
                      no_window);
  // The only series drawn as dots. It is passed first, so the lines of the averaged statistics lie
  // on top of the cloud of single frames.
  ChartSeries per_frame{"each frame, capture to virtual camera", "#9467bd", {}, true};
  for (const LatencySample& sample : run.latencies) {
    const double x = static_cast<double>(sample.time_ms - run.job_start_ms) / 1000.0;
    // The same rule as in StatChartSeries: nothing from before the start of the job.
    if (x >= 0) per_frame.points.emplace_back(x, static_cast<double>(sample.latency_ms));
  }
  html << "<h2>Latency</h2>\n"
       << ChartOrNote("milliseconds", "ms", job_seconds,
                      {per_frame, StatChartSeries(run, 40, "to the cloud (40)", "#1f77b4"),
                       StatChartSeries(run, 43, "pulled to virtual camera (43)", "#d62728"),
                       StatChartSeries(run, 41, "camera path (41)", "#ff7f0e")},
                      "no frame reached the virtual camera");

  html << "<h2>Statistics reported by the plug-in</h2>\n"
       << "<p class=\"note\">A mean is given for rates and times; counters give their last and largest value, "
       << "the job state its last.</p>\n<table><tr><th>key</th><th>name</th><th>reports</th>"
       << "<th>last</th><th>min</th><th>mean</th><th>max</th></tr>\n";
  for (const int32_t key : SummaryKeys(run)) {
    const auto it = run.statistics.find(key);
    html << "<tr><td>" << key << "</td><td>" << HtmlEscape(StatisticName(key)) << "</td>";
    if (it == run.statistics.end() || it->second.samples.empty()) {
      // Five cells, the reports and the four figures, so that the row fills the seven columns
      // together with key and name.
      html << "<td>0</td><td>-</td><td>-</td><td>-</td><td>-</td></tr>\n";
      continue;
    }
    const SeriesFigures f = FiguresOf(it->second);
    html << "<td>" << f.reports << "</td>";
    for (const std::string& cell : StatCells(key, f)) html << "<td>" << cell << "</td>";
    html << "</tr>\n";
  }
  html << "</table>\n<h2>Checks</h2>\n<table>\n";
  // As in Verdict, `applicable` is asked before `ok`, both for the cell's class and for its word.
  for (const Check& check : checks) {
    html << "<tr><td class=\"" << (!check.applicable ? "na" : check.ok ? "ok" : "bad") << "\">"
         << (!check.applicable ? "not applicable" : check.ok ? "agrees" : "differs")
         << "</td><td>" << HtmlEscape(check.what) << ": " << HtmlEscape(check.detail) << "</td></tr>\n";
  }
  // The files beside this page, linked by their names in the folder.
  html << "</table>\n<h2>Files</h2>\n<ul>\n";
  for (const Output output : kOutputs) {
    // The report and the summary are listed without asking Made: the one is this page, still being
    // written, and the other is written after it.
    if (!Made(run, output) && output != Output::kReport && output != Output::kSummary) continue;
    const std::string name = PlacedName(run, output);
    // The logs are a folder, hence the slash at the end of their link. The links are bare names,
    // so they work as long as the page stays in the folder with the other results.
    html << "<li><a href=\"" << HtmlEscape(name) << (output == Output::kLogs ? "/" : "") << "\">"
         << HtmlEscape(name) << "</a> (" << OutputTitle(output) << ")</li>\n";
  }
  // Given as text and not as a link, unlike the results in the folder of this page.
  if (!run.external_logs.empty()) {
    html << "<li>" << HtmlEscape(Printable(run.external_logs)) << " (logs, ORVANE_LOG_PATH)</li>\n";
  }
  for (const std::string& removed : run.removed) html << "<li>removed: " << HtmlEscape(removed) << "</li>\n";
  html << "</ul>\n</body></html>\n";
  const std::string text = html.str();
  return WriteFileBytes(fd, std::vector<uint8_t>(text.begin(), text.end()), error);
}

}  // namespace veldra_host
