#include "y4m.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "console.h"

namespace veldra_host {
namespace {

constexpr char kMagic[] = "YUV4MPEG2";
constexpr char kFrameMagic[] = "FRAME";
// Header lines longer than this are not a Y4M file we can use.
constexpr size_t kMaxHeaderLine = 4096;

bool ParseUnsigned(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Reads up to and without the next '\n'. False at the end of the file, or
// when the line is longer than kMaxHeaderLine (`too_long` tells which).
bool ReadLine(FILE* file, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) return false;
    if (c == '\n') return true;
    if (line->size() >= kMaxHeaderLine) {
      *too_long = true;
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
}

bool ParseHeader(const std::string& line, Y4mFormat* format, std::string* error) {
  std::string_view rest(line);
  if (rest.substr(0, sizeof(kMagic) - 1) != kMagic ||
      (rest.size() > sizeof(kMagic) - 1 && rest[sizeof(kMagic) - 1] != ' ')) {
    *error = "not a YUV4MPEG2 file";
    return false;
  }
  rest.remove_prefix(sizeof(kMagic) - 1);
  bool have_width = false;
  bool have_height = false;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t end = rest.find(' ');
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (token.empty()) continue;
    const std::string_view value = token.substr(1);
    switch (token.front()) {
      case 'W':
        if (!ParseUnsigned(value, &format->width)) {
          *error = "bad width in the header";
          return false;
        }
        have_width = true;
        break;
      case 'H':
        if (!ParseUnsigned(value, &format->height)) {
          *error = "bad height in the header";
          return false;
        }
        have_height = true;
        break;
      case 'F': {
        const size_t colon = value.find(':');
        if (colon == std::string_view::npos || !ParseUnsigned(value.substr(0, colon), &format->fps_num) ||
            !ParseUnsigned(value.substr(colon + 1), &format->fps_den) || format->fps_den == 0) {
          *error = "bad frame rate in the header";
          return false;
        }
        break;
      }
      case 'C':
        if (value == "420" || value == "420jpeg" || value == "420mpeg2" || value == "420paldv") {
          format->chroma = Y4mChroma::k420;
        } else if (value == "422") {
          format->chroma = Y4mChroma::k422;
        } else if (value == "444") {
          format->chroma = Y4mChroma::k444;
        } else if (value == "mono") {
          format->chroma = Y4mChroma::kMono;
        } else {
          *error = "colour space C" + std::string(value) +
                   " is not supported (8-bit 420, 422, 444 or mono only)";
          return false;
        }
        break;
      default:  // interlacing, aspect ratio and extensions do not matter here
        break;
    }
  }
  if (!have_width || !have_height) {
    *error = "the header has no width or height";
    return false;
  }
  if (format->width == 0 || format->height == 0 || format->width > Y4mReader::kMaxY4mSide ||
      format->height > Y4mReader::kMaxY4mSide) {
    *error = Format("picture size %ux%u is outside 1x1 to %ux%u", format->width, format->height,
                    Y4mReader::kMaxY4mSide, Y4mReader::kMaxY4mSide);
    return false;
  }
  if ((format->chroma == Y4mChroma::k420 && (format->width % 2 != 0 || format->height % 2 != 0)) ||
      (format->chroma == Y4mChroma::k422 && format->width % 2 != 0)) {
    *error = Format("picture size %ux%u does not fit its chroma subsampling", format->width,
                    format->height);
    return false;
  }
  return true;
}

}  // namespace

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(path.wstring().c_str(), Utf8ToWide(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

uint32_t Y4mChromaWidth(const Y4mFormat& format) {
  switch (format.chroma) {
    case Y4mChroma::k420:
    case Y4mChroma::k422:
      return format.width / 2;
    case Y4mChroma::k444:
      return format.width;
    case Y4mChroma::kMono:
      return 0;
  }
  return 0;
}

uint32_t Y4mChromaHeight(const Y4mFormat& format) {
  switch (format.chroma) {
    case Y4mChroma::k420:
      return format.height / 2;
    case Y4mChroma::k422:
    case Y4mChroma::k444:
      return format.height;
    case Y4mChroma::kMono:
      return 0;
  }
  return 0;
}

uint64_t Y4mFrameBytes(const Y4mFormat& format) {
  return static_cast<uint64_t>(format.width) * format.height +
         2ull * Y4mChromaWidth(format) * Y4mChromaHeight(format);
}

Y4mReader::~Y4mReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Y4mReader::Open(const std::filesystem::path& path, std::string* error) {
  file_ = OpenFile(path, "rb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  std::string line;
  bool too_long = false;
  if (!ReadLine(file_, &line, &too_long)) {
    *error = too_long ? "header line too long" : "no header line";
    return false;
  }
  if (!ParseHeader(line, &format_, error)) return false;
  data_start_ = std::ftell(file_);
  if (data_start_ < 0) {
    *error = "the file cannot be positioned";
    return false;
  }
  std::vector<uint8_t> first;
  bool at_end = false;
  if (!ReadFrameAt(&first, &at_end, error)) return false;
  if (at_end) {
    *error = "the file holds no picture";
    return false;
  }
  if (std::fseek(file_, data_start_, SEEK_SET) != 0) {
    *error = "cannot rewind";
    return false;
  }
  return true;
}

bool Y4mReader::ReadFrameAt(std::vector<uint8_t>* frame, bool* at_end, std::string* error) {
  *at_end = false;
  std::string line;
  bool too_long = false;
  if (!ReadLine(file_, &line, &too_long)) {
    if (too_long) {
      *error = "frame header too long";
      return false;
    }
    if (!line.empty()) {
      *error = "truncated frame header";
      return false;
    }
    *at_end = true;
    return true;
  }
  if (line.compare(0, sizeof(kFrameMagic) - 1, kFrameMagic) != 0 ||
      (line.size() > sizeof(kFrameMagic) - 1 && line[sizeof(kFrameMagic) - 1] != ' ')) {
    *error = "frame header expected";
    return false;
  }
  const uint64_t bytes = Y4mFrameBytes(format_);
  frame->resize(static_cast<size_t>(bytes));
  if (std::fread(frame->data(), 1, frame->size(), file_) != frame->size()) {
    *error = "truncated picture";
    return false;
  }
  return true;
}

bool Y4mReader::ReadFrame(std::vector<uint8_t>* frame, std::string* error) {
  if (file_ == nullptr) {
    *error = "not open";
    return false;
  }
  bool at_end = false;
  if (!ReadFrameAt(frame, &at_end, error)) return false;
  if (!at_end) return true;
  if (std::fseek(file_, data_start_, SEEK_SET) != 0) {
    *error = "cannot rewind";
    return false;
  }
  if (!ReadFrameAt(frame, &at_end, error)) return false;
  if (at_end) {
    *error = "the file holds no picture";
    return false;
  }
  return true;
}

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     uint32_t fps_num, uint32_t fps_den, std::string* error) {
  Close();
  file_ = OpenFile(path, "wb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  frame_bytes_ = static_cast<uint64_t>(width) * height * 3 / 2;
  frames_ = 0;
  failed_ = false;
  if (std::fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", width, height, fps_num,
                   fps_den) < 0) {
    *error = std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

bool Y4mWriter::WriteFrame(const uint8_t* i420) {
  if (file_ == nullptr || failed_) return false;
  if (std::fputs("FRAME\n", file_) < 0 ||
      std::fwrite(i420, 1, static_cast<size_t>(frame_bytes_), file_) != frame_bytes_) {
    failed_ = true;
    return false;
  }
  ++frames_;
  return true;
}

bool Y4mWriter::Close() {
  if (file_ == nullptr) return !failed_;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed_;
}

}  // namespace veldra_host
