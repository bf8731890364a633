/*
 * Turns the command line into a DemoOptions, or into one line that says why it cannot.
 * ParseDemoOptions walks the arguments from left to right; each branch fetches its value through a
 * shared helper, which may use up the next argument, checks it and stores it in the caller's
 * struct at once, so a refusal leaves the options before it already stored. The small parsers
 * accept a text only as a whole, with nothing left over. The limits and defaults also stand as
 * plain words in the help text and the messages, so a change to one needs a change to the others.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <string_view>

#include "camera.h"
#include "console.h"

namespace veldra_host {
namespace {

// The upper limits are themselves accepted: 3600 seconds, 4096 pixels and 120 frames per second
// all pass.
constexpr double kMaxSeconds = 3600.0;
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxFps = 120;

// Accepts decimal digits only. std::from_chars skips no blanks and takes no sign for an unsigned
// type, a number too large for 32 bits comes back as an error, and the comparison with the end of
// the text refuses trailing characters: "12x" stops at the x and fails. `*value` may have been
// written even when the result is false.
bool ParseUnsigned(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseSeconds(const std::string& text, double* value) {
  // Digits with at most one decimal point: no signs, exponents or names.
  bool point = false;
  // Tells "." from a number: ".5" and "5." contain a digit and pass, a lone point does not.
  bool digit = false;
  // This scan decides what strtod gets to see. Without it strtod would also take "1e3", "0x10",
  // "inf" or leading blanks.
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  *value = std::strtod(text.c_str(), nullptr);
  // A long enough run of digits passes the scan but overflows to infinity in strtod, so the result
  // is tested as well.
  return std::isfinite(*value);
}

// Joins the names that CameraFormatNames gives. The help and the --format message both use it, so
// a format added to that table appears in both.
std::string FormatList() {
  std::string list;
  for (const CameraFormatEntry& entry : CameraFormatNames()) {
    if (!list.empty()) list += ", ";
    list += entry.name;
  }
  return list;
}

}  // namespace

// Writes `num` and `den` only on success, so a caller's earlier rate survives a refusal. "60/2" is
// stored as 30/1, "30000/1001" has no common divisor and stays as it is, and "50/100" is refused
// as less than one frame per second.
bool ParseFrameRate(const std::string& text, uint32_t* num, uint32_t* den) {
  const size_t slash = text.find('/');
  uint32_t n = 0;
  uint32_t d = 1;
  // Without a slash `slash` is npos, and substr(0, npos) is the whole text; the denominator then
  // keeps its 1.
  if (!ParseUnsigned(std::string_view(text).substr(0, slash), &n)) return false;
  if (slash != std::string::npos && !ParseUnsigned(std::string_view(text).substr(slash + 1), &d)) return false;
  // "0/0" has to stop here: it would pass the range test below, and its gcd of 0 would then be
  // divided by. That range test multiplies in 64 bits because 120 * d no longer fits 32 bits from
  // d = 35791395 on.
  if (n == 0 || d == 0) return false;
  // 1 <= n/d <= 120, in whole numbers.
  if (n < d || static_cast<uint64_t>(n) > static_cast<uint64_t>(kMaxFps) * d) return false;
  const uint32_t divisor = std::gcd(n, d);
  *num = n / divisor;
  *den = d / divisor;
  return true;
}

// Only the list of formats is computed; the rest is fixed text. The space figure is that of a
// 1920x1080 4:2:0 picture: 1920 * 1080 * 3 / 2 = 3110400 bytes, so 300 frames take about 933 MB.
std::string DemoUsage() {
  return "usage: veldra-host [options]\n"
         "\n"
         "Runs one Veldra job end to end: loads the plug-in library as the host does,\n"
         "feeds it a camera, lets the cloud library process the pushed H.264 stream and\n"
         "records what the virtual camera shows.\n"
         "\n"
         "  --seconds N      how long the camera runs (default 10; up to 3600)\n"
         "  --format NAME    camera format: " + FormatList() + "\n"
         "                   (default yuy2 for the test pattern; for --input the\n"
         "                   format nearest to the file's pixels)\n"
         "  --size WxH       camera size, even, 16x16 to 4096x4096 (default 1280x720)\n"
         "  --fps N[/D]      camera frames per second, 1 to 120, whole or a fraction\n"
         "                   such as 30000/1001 (default 30, or the --input file's rate;\n"
         "                   needed for a file that names none or one outside 1 to 120)\n"
         "  --type 0|1|2     what the virtual camera shows: 0 the pushed picture, 1 the\n"
         "                   camera picture, 2 the picture back from the cloud (default 2)\n"
         "  --input FILE     take the camera pictures from a video file that FFmpeg\n"
         "                   reads (Y4M, MP4, MKV, ...; H.264 and more), at its own\n"
         "                   rate (a variable rate by its timestamps), turned as its\n"
         "                   display matrix says, played in a loop; a single picture\n"
         "                   (PNG, JPEG, cover art) is held as a still camera. FILE is\n"
         "                   that file, whatever its name looks like; every frame the\n"
         "                   job will use is checked before it starts\n"
         "  --out DIR        folder of the results (default out): virtual_camera.y4m,\n"
         "                   pushed.h264, snapshot.png, report.html, summary.txt, logs/;\n"
         "                   one run at a time; 3.1 MB per frame (933 MB for 10 s at 30)\n"
         "  --v4l2 DEVICE    also feed an existing V4L2 loopback device\n"
         "  --plugin PATH    the plug-in library (default: the installed one, else the\n"
         "                   one built with this program)\n"
         "  --sdk-root DIR   the cloud library's folder; sets ORVANE_ROOT_PATH (default:\n"
         "                   the loopback cloud library's folder)\n"
         "  --verbose        also print every statistic and keep-alive as it comes\n"
         "  --help           this text\n"
         "\n"
         "Results are written under temporary names and put in place when the run\n"
         "ends: a run that succeeds replaces the earlier results; one that fails or is\n"
         "interrupted leaves them as they were and keeps its own whole files beside\n"
         "them as NAME.failed.EXT or NAME.interrupted.EXT (a file that could not be\n"
         "written whole is removed, and the console says so).\n"
         "\n"
         "Exit status: 0 when the job ran and every check agrees; 1 when the job or a\n"
         "check failed (the console names it); 2 for a bad command line or an unusable\n"
         "input (file, --out folder or one in use by another run, plug-in, SDK root,\n"
         "log folder or device): then one line names the input and the reason, and\n"
         "nothing is written; 130 or 143 when SIGINT or SIGTERM ended the job (as a\n"
         "host ends one: camera stopped, EndJob, Release; a second signal ends the run\n"
         "at once, its unfinished files removed).\n";
}

// Expects `options` to hold the defaults already, as it sets only what the arguments name. An
// option given twice keeps its last value. --help does not end the walk, so a bad argument after
// it still makes the call fail.
bool ParseDemoOptions(int argc, char** argv, DemoOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string name = arg;
    // Empty optional and empty string differ here: "--out" has no inline value and takes the next
    // argument, while "--out=" has one that is empty and is refused.
    std::optional<std::string> inline_value;
    const size_t equals = arg.find('=');
    // Splits at the first '=' only, so "--input=a=b.mp4" names the file "a=b.mp4".
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inline_value = arg.substr(equals + 1);
    }
    // Moves `i` forward when the value is a separate argument, so a branch must call it no more
    // than once. The next argument is taken whatever it looks like: after --input, a word that
    // starts with dashes is a file name and not an option.
    auto value = [&](std::string* out) {
      if (inline_value) {
        *out = *inline_value;
      } else if (i + 1 < argc) {
        *out = argv[++i];
      } else {
        *error = name + " needs a value";
        return false;
      }
      if (out->empty()) {
        *error = name + " needs a value that is not empty";
        return false;
      }
      return true;
    };
    // Refuses "--verbose=1" instead of ignoring the part after the '='.
    auto flag = [&]() {
      if (inline_value) {
        *error = name + " takes no value";
        return false;
      }
      return true;
    };

    std::string text;
    if (name == "--help" || name == "-h") {
      if (!flag()) return false;
      options->help = true;
    } else if (name == "--verbose") {
      if (!flag()) return false;
      options->verbose = true;
    } else if (name == "--plugin") {
      if (!value(&text)) return false;
      options->plugin = PathFromUtf8(text);
    } else if (name == "--sdk-root") {
      if (!value(&text)) return false;
      options->sdk_root = PathFromUtf8(text);
    } else if (name == "--seconds") {
      if (!value(&text)) return false;
      // "0" is a valid number to ParseSeconds, so the lower bound is tested here. The parser
      // writes into the options directly; after a refusal the field may hold the refused number.
      if (!ParseSeconds(text, &options->seconds) || options->seconds <= 0.0 ||
          options->seconds > kMaxSeconds) {
        *error = "--seconds: '" + Printable(text) + "' is not a number of seconds above 0 and up to 3600";
        return false;
      }
    } else if (name == "--format") {
      if (!value(&text)) return false;
      const std::optional<VideoFormat> format = CameraFormatFromName(text);
      if (!format) {
        *error = "--format: unknown format '" + Printable(text) + "' (one of " + FormatList() + ")";
        return false;
      }
      options->format = *format;
      // Lets a caller tell a yuy2 that was asked for from the yuy2 that is only the default.
      options->format_given = true;
    } else if (name == "--size") {
      if (!value(&text)) return false;
      const size_t x = text.find('x');
      uint32_t width = 0;
      uint32_t height = 0;
      // Splits at the first lower-case x. In "1280x720x2" the second part is "720x2", which
      // ParseUnsigned refuses because of the letter.
      if (x == std::string::npos || !ParseUnsigned(std::string_view(text).substr(0, x), &width) ||
          !ParseUnsigned(std::string_view(text).substr(x + 1), &height)) {
        *error = "--size: '" + Printable(text) + "' is not WIDTHxHEIGHT";
        return false;
      }
      // Both sides must be even because formats such as I420 share one chroma sample among 2x2
      // pixels; 1279x720 is refused though it is within the range.
      if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide ||
          width % 2 != 0 || height % 2 != 0) {
        *error = "--size: " + Printable(text) + " must be even and from 16x16 to 4096x4096";
        return false;
      }
      options->width = width;
      options->height = height;
      // Set even when the size equals the default, so that the test after the loop sees that
      // --size was used.
      options->size_given = true;
    } else if (name == "--fps") {
      if (!value(&text)) return false;
      if (!ParseFrameRate(text, &options->fps_num, &options->fps_den)) {
        *error = "--fps: '" + Printable(text) + "' is not a rate N or N/D from 1 to 120 frames per second";
        return false;
      }
      options->fps_given = true;
    } else if (name == "--type") {
      if (!value(&text)) return false;
      if (text != "0" && text != "1" && text != "2") {
        *error = "--type: '" + Printable(text) + "' is not 0, 1 or 2";
        return false;
      }
      // The comparison above has left exactly one digit, so the character's distance from '0' is
      // the number: '2' - '0' is 2.
      options->type = text[0] - '0';
    } else if (name == "--input") {
      if (!value(&text)) return false;
      options->input = PathFromUtf8(text);
    } else if (name == "--out") {
      if (!value(&text)) return false;
      options->out = PathFromUtf8(text);
    } else if (name == "--v4l2") {
      if (!value(&text)) return false;
      options->v4l2 = PathFromUtf8(text);
    } else {
      *error = arg.rfind("-", 0) == 0 ? "unknown option '" + Printable(arg) + "'"
                                      : "unexpected argument '" + Printable(arg) + "'";
      return false;
    }
  }
  // Tested after the loop so that --size and --input conflict in either order.
  if (options->input && options->size_given) {
    *error = "--size describes the test pattern; a --input file brings its own";
    return false;
  }
  return true;
}

}  // namespace veldra_host
