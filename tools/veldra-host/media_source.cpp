/*
 * Turns one local video file or picture into an endless run of camera frames, using FFmpeg to
 * demux and decode, swscale to convert and libyuv to turn. InputFile is opened first;
 * CheckMediaFile then decodes as much as the job needs and settles size, rotation and pacing in a
 * MediaInfo, so that a bad file is refused before the job starts. OpenMediaSource takes that
 * MediaInfo and builds a MediaSource with a decoder of its own, which converts picture after
 * picture and goes back to the start at the end. Both decoders borrow the descriptor of InputFile,
 * which must outlive them.
 */
#include "media_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "console.h"
#include "libyuv/rotate.h"

namespace veldra_host {
namespace {

namespace fs = std::filesystem;

// The bounds are inclusive and apply to the size as stored, before any turn. The refusal texts
// below spell out 16x16 and 4096x4096 themselves, so a change here must be made there too.
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 4096;
constexpr int kReadBufferBytes = 1 << 16;

// The buffer starts zeroed and av_strerror writes a generic text even for a code it does not know,
// so the result is a terminated string in either case.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

struct FormatMapping {
  VideoFormat camera;
  AVPixelFormat av;
};
// Camera formats and FFmpeg's pixel formats with the same bytes in memory.
constexpr FormatMapping kFormats[] = {
    {kVideoFormatI420, AV_PIX_FMT_YUV420P}, {kVideoFormatI422, AV_PIX_FMT_YUV422P},
    {kVideoFormatI444, AV_PIX_FMT_YUV444P}, {kVideoFormatNV12, AV_PIX_FMT_NV12},
    {kVideoFormatYUY2, AV_PIX_FMT_YUYV422}, {kVideoFormatUYVY, AV_PIX_FMT_UYVY422},
    {kVideoFormatRGBA, AV_PIX_FMT_RGBA},    {kVideoFormatBGRA, AV_PIX_FMT_BGRA},
    {kVideoFormatBGRX, AV_PIX_FMT_BGR0},    {kVideoFormatBGR24, AV_PIX_FMT_BGR24},
    {kVideoFormatGray8, AV_PIX_FMT_GRAY8}};

// A camera format missing from the table gives AV_PIX_FMT_NONE. MediaSource::Prepare then gets no
// positive buffer size for it and refuses the format before a frame is asked for.
AVPixelFormat AvFormatOf(VideoFormat format) {
  for (const FormatMapping& m : kFormats) {
    if (m.camera == format) return m.av;
  }
  return AV_PIX_FMT_NONE;
}

// Full-range ("jpeg") variants count as their limited-range kin.
VideoFormat CameraFormatOf(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return kVideoFormatI420;
    case AV_PIX_FMT_YUVJ422P: return kVideoFormatI422;
    case AV_PIX_FMT_YUVJ444P: return kVideoFormatI444;
    default: break;
  }
  // A pixel format without an exact partner, such as 10-bit 4:2:0, falls through to I420; that is
  // a choice of target, and swscale does the conversion in MediaSource::Convert.
  for (const FormatMapping& m : kFormats) {
    if (m.av == format) return m.camera;
  }
  return kVideoFormatI420;
}

// FFmpeg reads the opened file through these, at an offset of each reader's
// own, so that the check and the camera share one descriptor.
struct FileReader {
  // The descriptor is borrowed from InputFile and not closed by the reader. The size is the one
  // noted when the file was opened.
  int fd = -1;
  int64_t offset = 0;
  int64_t size = 0;
};

// Read callback for FFmpeg. pread leaves the descriptor's own position alone, which is what lets
// two readers use it in turn or at once. The end must be reported as AVERROR_EOF, since FFmpeg
// does not take 0 for the end; a short read is fine and just moves the offset by what came.
int ReadFile(void* opaque, uint8_t* buffer, int size) {
  auto* reader = static_cast<FileReader*>(opaque);
  for (;;) {
    const ssize_t got = pread(reader->fd, buffer, static_cast<size_t>(size), reader->offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    reader->offset += got;
    return static_cast<int>(got);
  }
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<FileReader*>(opaque);
  // FFmpeg may add AVSEEK_FORCE to whence, so it is masked off before the cases are compared.
  // AVSEEK_SIZE asks for the length and must not move the offset. A target past the end is
  // accepted, and the next read there reports the end.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return reader->size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += reader->offset; break;
    case SEEK_END: offset += reader->size; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  reader->offset = offset;
  return offset;
}

// A demuxer that would open another file (a playlist, a list of files, a
// reference) is not followed: the input is the one file named.
int RefuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Demuxers of bare coded streams and pictures: their timestamps are made up
// from a default rate, so only the coded stream can tell the rate.
bool IsElementaryStream(const AVInputFormat* format) {
  static constexpr const char* kNames[] = {"h264", "hevc", "vvc", "mjpeg", "m4v", "mpegvideo", "cavsvideo", "vc1",
                                           "h261", "h263", "dirac", "avs2", "avs3", "obu", "image2", "rawvideo"};
  // A match here makes Decoder take the rate from the coded stream and rewind by byte position
  // instead of by time. The suffix test catches the picture demuxers, such as png_pipe, without
  // listing each.
  if ((format->flags & AVFMT_NOTIMESTAMPS) != 0) return true;
  const std::string_view name = format->name;
  if (name.size() > 5 && name.substr(name.size() - 5) == "_pipe") return true;
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// --- Y4M headers, read here: FFmpeg puts a default in place of a missing or
// unusable rate or size without a word. ---

struct Y4mHeader {
  bool whole = false;  // the line ends
  // Width and height have three states: empty when the header has no such token, -1 when the token
  // is there but is not a whole number, else the number. CheckMediaFile words its refusal by the
  // first and lets its range check catch the second.
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::string rate_text;  // "F30000:1001" as written, empty when none
  uint64_t rate_num = 0;
  uint64_t rate_den = 0;
  // Length of the header line with its newline, which is where the first frame header starts.
  uint64_t line_bytes = 0;
};

bool IsY4m(const InputFile& file) {
  // All ten bytes must match, the space after the magic word included; a file shorter than that is
  // no Y4M file.
  char magic[10] = {};
  return pread(file.fd(), magic, sizeof(magic), 0) == static_cast<ssize_t>(sizeof(magic)) &&
         std::memcmp(magic, "YUV4MPEG2 ", sizeof(magic)) == 0;
}

// Splits the first line at spaces and keeps the W, H and F tokens. From "YUV4MPEG2 W640 H480
// F30000:1001" it takes 640, 480 and 30000 over 1001; the magic word is skipped because it starts
// with none of those letters. A line without a newline in the first 1024 bytes comes back with
// whole still false.
Y4mHeader ReadY4mHeader(const InputFile& file) {
  Y4mHeader header;
  char text[1024];
  const ssize_t got = pread(file.fd(), text, sizeof(text), 0);
  if (got <= 0) return header;
  const std::string_view all(text, static_cast<size_t>(got));
  const size_t end = all.find('\n');
  if (end == std::string_view::npos) return header;
  header.whole = true;
  header.line_bytes = end + 1;
  std::string_view rest = all.substr(0, end);
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    // With no space left, find gives npos and substr takes all that remains, so the last token
    // needs no case of its own.
    const std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Two spaces in a row make an empty token, and token[0] below needs at least one character.
    if (token.empty()) continue;
    auto number = [](std::string_view digits) -> std::optional<int64_t> {
      int64_t value = 0;
      const auto [end_ptr, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // Digits must fill the token to its end: "640" passes, while "640x", an empty text or a
      // number too large for 64 bits gives no value.
      if (code != std::errc() || end_ptr != digits.data() + digits.size()) return std::nullopt;
      return value;
    };
    if (token[0] == 'W') {
      header.width = number(token.substr(1));
      // Present but unusable is kept apart from missing: -1 fails the size check later instead of
      // being reported as a header without a width.
      if (!header.width) header.width = -1;
    } else if (token[0] == 'H') {
      header.height = number(token.substr(1));
      if (!header.height) header.height = -1;
    } else if (token[0] == 'F') {
      header.rate_text = std::string(token);
      const size_t colon = token.find(':');
      if (colon != std::string_view::npos) {
        // In "F30000:1001" the colon is at 6, so the numerator is the five characters from 1 and
        // the denominator starts at 7. from_chars leaves the value at 0 when it finds no number,
        // and Reduced refuses a 0 on either side.
        const std::string_view n = token.substr(1, colon - 1);
        const std::string_view d = token.substr(colon + 1);
        std::from_chars(n.data(), n.data() + n.size(), header.rate_num);
        std::from_chars(d.data(), d.data() + d.size(), header.rate_den);
      }
    }
  }
  return header;
}

// FFmpeg ends a Y4M file quietly at a frame cut short; so every frame header
// and the size of every picture are walked here, without reading the
// pictures. Empty when all frames are whole.
std::string CheckY4mFrames(const InputFile& file, uint64_t header_bytes, uint64_t picture_bytes) {
  // Each step skips one frame header and one picture. For 640x480 in 4:2:0 with a bare FRAME line
  // that is 6 + 460800 bytes. A file that ends right after its header line passes here with no
  // frames; the decoding loop in CheckMediaFile refuses it.
  const uint64_t size = file.size();
  uint64_t offset = header_bytes;
  for (uint64_t frame = 1; offset < size; ++frame) {
    char line[64];
    const ssize_t got = pread(file.fd(), line, sizeof(line), static_cast<off_t>(offset));
    const std::string_view text(line, got > 0 ? static_cast<size_t>(got) : 0);
    const size_t end = text.find('\n');
    // The newline must be within the 64 bytes read, and FRAME must be followed by the newline or
    // by a space and parameters, so a word such as FRAMES does not pass.
    if (end == std::string_view::npos || text.compare(0, 5, "FRAME") != 0 || (end > 5 && text[5] != ' ')) {
      return Format("frame %llu has no frame header", static_cast<unsigned long long>(frame));
    }
    offset += end + 1;
    // The newline was found in bytes read from the file, so offset is not past size and the
    // subtraction does not wrap. Comparing what is left also avoids adding a large picture size to
    // offset first.
    if (size - offset < picture_bytes) {
      return Format("frame %llu is cut short: %llu of its %llu bytes", static_cast<unsigned long long>(frame),
                    static_cast<unsigned long long>(size - offset), static_cast<unsigned long long>(picture_bytes));
    }
    offset += picture_bytes;
  }
  return {};
}

// The rate in lowest terms, when it fits 32 bits.
bool Reduced(uint64_t num, uint64_t den, uint32_t* out_num, uint32_t* out_den) {
  // Outputs are left untouched on failure, so callers set their own "no rate" values. For example
  // 60000/2002 has the divisor 2 and becomes 30000/1001. The zero test also keeps 0 out of the
  // divisions made with the result.
  if (num == 0 || den == 0) return false;
  const uint64_t divisor = std::gcd(num, den);
  num /= divisor;
  den /= divisor;
  if (num > UINT32_MAX || den > UINT32_MAX) return false;
  *out_num = static_cast<uint32_t>(num);
  *out_den = static_cast<uint32_t>(den);
  return true;
}

// An opened file with its video decoder. Every failure says why in error().
class Decoder {
 public:
  // Frees whatever Open got to, since the FFmpeg calls used here accept a null pointer. The format
  // context goes before the I/O context it reads through, and closing it leaves that one alone
  // because of AVFMT_FLAG_CUSTOM_IO.
  ~Decoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    // The buffer is freed through the I/O context, not through the pointer first allocated,
    // because FFmpeg may have replaced it with another while probing. avio_context_free does not
    // free it.
    if (avio_ != nullptr) av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }

  // Call once, then CheckSize, then Next. The I/O context keeps the address of reader_, so a
  // Decoder must stay where it was made; MediaSource therefore holds it by pointer. After a
  // failure the destructor releases what was already set up.
  bool Open(const InputFile& file) {
    reader_ = FileReader{file.fd(), 0, static_cast<int64_t>(file.size())};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
    avio_ = buffer != nullptr ? avio_alloc_context(buffer, kReadBufferBytes, 0, &reader_, &ReadFile, nullptr,
                                                   &SeekFile)
                              : nullptr;
    format_ = avformat_alloc_context();
    if (avio_ == nullptr || format_ == nullptr) {
      // Without an I/O context nobody else owns the buffer yet; once there is one, the destructor
      // frees both.
      if (avio_ == nullptr) av_free(buffer);
      error_ = "out of memory";
      return false;
    }
    // These must be set before the file is opened: pb makes FFmpeg read through ReadFile, and a
    // demuxer may ask io_open for another file while it reads the header.
    format_->pb = avio_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = &RefuseOtherFiles;
    // The format is told by the bytes alone: a name that looks like a
    // pattern or a playlist means nothing.
    const AVInputFormat* input_format = nullptr;
    // Reads the start through avio_ and puts the bytes back, so that opening begins at the first
    // byte again.
    int result = av_probe_input_buffer2(avio_, &input_format, nullptr, nullptr, 0, 0);
    if (result < 0) {
      error_ = "cannot be read as a video file: " + AvError(result);
      return false;
    }
    // With pb set, this name is not opened; it only labels the input. The prefix keeps a colon in
    // a file name from being read as a protocol.
    std::error_code fs_error;
    const std::string url = "file:" + fs::absolute(file.path(), fs_error).string();
    result = avformat_open_input(&format_, url.c_str(), input_format, nullptr);
    // On failure avformat_open_input has freed the context and set format_ to null, so the
    // destructor does not free it again.
    if (result < 0) {
      error_ = "cannot be read as a video file: " + AvError(result);
      return false;
    }
    timestamps_ = !IsElementaryStream(format_->iformat);
    result = avformat_find_stream_info(format_, nullptr);
    if (result < 0) {
      // EPERM is what RefuseOtherFiles answers, so it is told apart from a file that is merely
      // broken.
      error_ = (result == AVERROR(EPERM) ? std::string("it refers to other files, which are not read: ")
                                         : std::string("its streams cannot be read: ")) +
               AvError(result);
      return false;
    }
    const AVCodec* codec = nullptr;
    // FFmpeg picks the main video stream and its decoder together. A video stream that has no
    // decoder gives AVERROR_DECODER_NOT_FOUND, which gets a text of its own.
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) {
      error_ = stream_ == AVERROR_DECODER_NOT_FOUND ? "its video codec is not supported" : "has no video stream";
      return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0) {
      error_ = "its video decoder cannot be set up";
      return false;
    }
    codec_->thread_count = 0;  // as many as FFmpeg sees fit
    // Slices, not frames, in parallel: a size change then comes out as a
    // picture of the new size at the frame where it happens.
    codec_->thread_type = FF_THREAD_SLICE;
    // A damaged picture is an error, not a picture with its damage hidden.
    codec_->err_recognition |= AV_EF_EXPLODE;
    result = avcodec_open2(codec_, codec, nullptr);
    if (result < 0) {
      error_ = std::string("its ") + codec->name + " decoder cannot be opened: " + AvError(result);
      return false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) {
      error_ = "out of memory";
      return false;
    }
    return true;
  }

  // The next picture in frame(); false at the end (at_end) or on an error.
  bool Next(bool* at_end) {
    *at_end = false;
    // The decoder is asked for a picture first and given a packet only when it says EAGAIN. One
    // packet may yield no picture yet, or several, so packets and pictures are not counted against
    // each other.
    for (;;) {
      int result = avcodec_receive_frame(codec_, frame_);
      if (result == 0) {
        // Compares with the size that CheckSize stored. Without that call both sides are 0 and the
        // first picture would be refused.
        if (static_cast<uint32_t>(frame_->width) != width_ || static_cast<uint32_t>(frame_->height) != height_) {
          error_ = Format("frame %llu is %dx%d where the frames before are %ux%u: the camera keeps one size",
                          static_cast<unsigned long long>(decoded_ + 1), frame_->width, frame_->height, width_,
                          height_);
          return false;
        }
        // Counted only for a picture handed out, so the messages name the failing frame as
        // decoded_ + 1.
        ++decoded_;
        return true;
      }
      if (result == AVERROR_EOF) {
        *at_end = true;
        return false;
      }
      if (result != AVERROR(EAGAIN)) {
        error_ = Format("frame %llu cannot be decoded: ", static_cast<unsigned long long>(decoded_ + 1)) +
                 AvError(result);
        return false;
      }
      // The whole file has been sent and the decoder still wants more, so nothing further can
      // come.
      if (draining_) {
        *at_end = true;
        return false;
      }
      result = av_read_frame(format_, packet_);
      if (result == AVERROR_EOF) {
        // A null packet tells the decoder that no more input follows, and it then gives out the
        // pictures it held back for reordering. Stopping at the end of the file instead would lose
        // the last frames of such a stream.
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (result < 0) {
        error_ = Format("reading after frame %llu failed: ", static_cast<unsigned long long>(decoded_)) +
                 AvError(result);
        return false;
      }
      // Audio and other streams share the file; their packets must be released here, as
      // av_read_frame hands over a new reference each time.
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      // A packet cut short by the end of the file is damage, not a frame.
      if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        error_ = Format("the data of frame %llu is damaged or cut short",
                        static_cast<unsigned long long>(decoded_ + 1));
        av_packet_unref(packet_);
        return false;
      }
      result = avcodec_send_packet(codec_, packet_);
      // The decoder keeps its own reference to the data it needs, so the packet is released before
      // the result is looked at, on success and failure alike.
      av_packet_unref(packet_);
      if (result < 0 && result != AVERROR(EAGAIN)) {
        error_ = Format("frame %llu cannot be decoded: ", static_cast<unsigned long long>(decoded_ + 1)) +
                 AvError(result);
        return false;
      }
    }
  }

  // Back to the first picture.
  bool Rewind() {
    const AVStream* stream = format_->streams[stream_];
    // A bare stream goes back by its bytes; a container by its times.
    const int result =
        timestamps_ ? av_seek_frame(format_, stream_, stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0,
                                    AVSEEK_FLAG_BACKWARD)
                    : av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
    if (result < 0) {
      error_ = "cannot go back to its first frame to play it again: " + AvError(result);
      return false;
    }
    // Drops held-back pictures and the end-of-stream state. Without it, a decoder that was drained
    // would go on reporting the end after the seek.
    avcodec_flush_buffers(codec_);
    draining_ = false;
    // Frame numbers in messages start again with each pass. MediaSource::NextFrame also relies on
    // the count to tell an end after some pictures from an end with none.
    decoded_ = 0;
    return true;
  }

  // Stores the size that Next holds every picture to, so it must run between Open and the first
  // Next. A negative size from the file counts as 0 and is refused as too small.
  bool CheckSize() {
    const AVCodecParameters* p = format_->streams[stream_]->codecpar;
    width_ = static_cast<uint32_t>(std::max(0, p->width));
    height_ = static_cast<uint32_t>(std::max(0, p->height));
    if (width_ < kMinSide || height_ < kMinSide || width_ > kMaxSide || height_ > kMaxSide) {
      error_ = Format("its size %ux%u is outside 16x16 to 4096x4096", width_, height_);
      return false;
    }
    // The 4:2:0 planes used for turning have half the width and height, and the halves in
    // MediaSource::Convert are exact only for even sides.
    if (width_ % 2 != 0 || height_ % 2 != 0) {
      error_ = Format("its size %ux%u is odd; the camera takes even sizes", width_, height_);
      return false;
    }
    return true;
  }

  // The container's rate; 0 when it gives none.
  void ContainerRate(uint32_t* num, uint32_t* den) const {
    const AVStream* stream = format_->streams[stream_];
    // The average rate comes first; the guessed base rate is used only when there is no average,
    // so 0/0 with a base rate of 25/1 gives 25/1. The sign tests come before the casts, which
    // would turn a negative number into a huge one.
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || !Reduced(static_cast<uint64_t>(rate.num), static_cast<uint64_t>(rate.den),
                                                   num, den)) {
      *num = 0;
      *den = 1;
    }
  }

  // The rate that the coded stream itself carries (H.264 timing
  // information, for one); 0 when none. Known after the first frame.
  void StreamRate(uint32_t* num, uint32_t* den) const {
    const AVRational rate = codec_->framerate;
    if (rate.num <= 0 || rate.den <= 0 || !Reduced(static_cast<uint64_t>(rate.num), static_cast<uint64_t>(rate.den),
                                                   num, den)) {
      *num = 0;
      *den = 1;
    }
  }

  // The picture's time in seconds, when the file gives it.
  std::optional<double> FrameSeconds() const {
    // Stream ticks become seconds through the time base: 3003 ticks of 1/90000 are about 0.0334 s.
    // The value is the file's own time and need not start at 0.
    if (frame_->best_effort_timestamp == AV_NOPTS_VALUE) return std::nullopt;
    return static_cast<double>(frame_->best_effort_timestamp) * av_q2d(format_->streams[stream_]->time_base);
  }
  // 0 means unknown, and the caller then uses the mean gap between frames.
  double FrameDuration() const {
    return frame_->pkt_duration > 0 ? static_cast<double>(frame_->pkt_duration) *
                                          av_q2d(format_->streams[stream_]->time_base)
                                    : 0.0;
  }
  double TimeTick() const { return av_q2d(format_->streams[stream_]->time_base); }

  // Clockwise degrees of the display matrix and a note when it does more
  // than a quarter turn can show.
  int Rotation(std::string* note) const {
    // Returns 0, 90, 180 or 270, which MediaSource counts on. Whatever cannot be shown that way
    // gives 0 and a note; it does not fail the file.
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(format_->streams[stream_], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix == nullptr) return 0;
    const double counterclockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterclockwise)) {
      *note = "its display matrix cannot be read and is not applied";
      return 0;
    }
    // FFmpeg gives the angle counterclockwise, so the sign is flipped and the result brought into
    // 0 to 359: 90 becomes -90 and then 270, while -90 becomes 90.
    int clockwise = static_cast<int>(std::lround(-counterclockwise)) % 360;
    if (clockwise < 0) clockwise += 360;
    // A negative determinant of the upper-left 2x2 part means a mirror image. Its entries are
    // 16.16 fixed point, where 1.0 is 65536, so a product of two reaches 2^32 and needs 64 bits.
    const bool mirrored = static_cast<int64_t>(matrix[0]) * matrix[4] - static_cast<int64_t>(matrix[1]) * matrix[3] < 0;
    if (mirrored || clockwise % 90 != 0) {
      *note = Format("its display matrix (%s%d degrees) is not applied: the pictures are shown as stored",
                     mirrored ? "mirrored, " : "", clockwise);
      return 0;
    }
    if (clockwise != 0) *note = Format("its pictures are turned %d degrees clockwise, as its display matrix says", clockwise);
    return clockwise;
  }

  AVFrame* frame() const { return frame_; }
  bool has_timestamps() const { return timestamps_; }
  // Cover art in a music file, for one: a video stream that holds a single picture.
  bool attached_picture() const {
    return (format_->streams[stream_]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  }
  AVPixelFormat pixel_format() const { return codec_->pix_fmt; }
  const char* codec_name() const { return codec_->codec != nullptr ? codec_->codec->name : "?"; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Pictures given out since the file was opened or last rewound.
  uint64_t decoded() const { return decoded_; }
  const std::string& error() const { return error_; }

 private:
  FileReader reader_;
  AVIOContext* avio_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool timestamps_ = true;
  // Set once the file is read to its end and the decoder is giving out what it held back; Rewind
  // clears it.
  bool draining_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t decoded_ = 0;
  std::string error_;
};

// Plays the file in a loop as frames in the camera format. The decoder passed in must be opened
// and its size checked, and Prepare must succeed before NextFrame. The plane pointers it hands out
// lead into its own buffer, so they show a frame only until the next call replaces it.
class MediaSource final : public FrameSource {
 public:
  MediaSource(std::unique_ptr<Decoder> decoder, VideoFormat format, int rotation, bool still)
      : decoder_(std::move(decoder)), format_(format), rotation_(rotation), still_(still) {
    // A quarter turn swaps the sides: 1920x1080 stored at 90 degrees is shown as 1080x1920.
    const bool turned = rotation_ == 90 || rotation_ == 270;
    width_ = turned ? decoder_->height() : decoder_->width();
    height_ = turned ? decoder_->width() : decoder_->height();
  }
  ~MediaSource() override {
    sws_freeContext(scaler_);
    sws_freeContext(rotated_scaler_);
  }

  bool Prepare(std::string* error) {
    // Alignment 1 packs the rows without padding, here and in the fill below, which must agree.
    // NV12 at 640x480 takes 460800 bytes.
    const int bytes = av_image_get_buffer_size(AvFormatOf(format_), static_cast<int>(width_),
                                               static_cast<int>(height_), 1);
    if (bytes <= 0) {
      *error = "the camera format cannot be made";
      return false;
    }
    buffer_.resize(static_cast<size_t>(bytes));
    // planes_ now points into buffer_, so buffer_ must not be resized after this.
    av_image_fill_arrays(planes_, line_sizes_, buffer_.data(), AvFormatOf(format_), static_cast<int>(width_),
                         static_cast<int>(height_), 1);
    if (rotation_ != 0) {
      // One I420 picture before the turn and one after it. Turning keeps the area, so one size
      // serves both: 640x480 needs 307200 * 3 / 2 = 460800 bytes.
      const size_t luma = static_cast<size_t>(width_) * height_;
      upright_.resize(luma * 3 / 2);
      turned_.resize(luma * 3 / 2);
    }
    return true;
  }

  VideoFormat format() const override { return format_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

  bool NextFrame(uint64_t /*index*/, VideoFrameData* frame, std::string* error) override {
    // A still picture is decoded and converted once; later calls hand out the same buffer. The
    // index is not used, as frames come strictly in file order.
    if (!still_ || !have_picture_) {
      bool at_end = false;
      if (!decoder_->Next(&at_end)) {
        // Only a true end after at least one picture leads back to the start; a decoding error
        // ends the source. If the second Next fails as well, the call fails, so a file that yields
        // nothing cannot loop forever.
        if (!at_end || decoder_->decoded() == 0 || !decoder_->Rewind() || !decoder_->Next(&at_end)) {
          *error = decoder_->error().empty() ? "no frame after going back to the first" : decoder_->error();
          return false;
        }
      }
      if (!Convert(error)) return false;
      have_picture_ = true;
    }
    *frame = VideoFrameData{};
    frame->width = width_;
    frame->height = height_;
    frame->format = format_;
    // The camera formats in the table use at most three planes. Planes that a packed format lacks
    // are null, with a line size of 0.
    for (int i = 0; i < 3; ++i) {
      frame->data[i] = planes_[i];
      frame->line_size[i] = planes_[i] != nullptr ? static_cast<uint32_t>(line_sizes_[i]) : 0;
    }
    return true;
  }

 private:
  bool Convert(std::string* error) {
    const AVFrame* picture = decoder_->frame();
    const int w = static_cast<int>(decoder_->width());
    const int h = static_cast<int>(decoder_->height());
    // The format is taken from the picture itself, since it is what swscale will read and may
    // differ from what the stream announced.
    const auto from = static_cast<AVPixelFormat>(picture->format);
    if (rotation_ == 0) {
      // sws_getCachedContext returns the same context while the parameters stay equal and
      // otherwise frees it and makes a new one, so the result must replace the old pointer even
      // when it is null. Input and output have the same size here, so this only changes the pixel
      // format.
      scaler_ = sws_getCachedContext(scaler_, w, h, from, w, h, AvFormatOf(format_), SWS_POINT, nullptr, nullptr,
                                     nullptr);
      if (scaler_ == nullptr) return NoConversion(from, error);
      sws_scale(scaler_, picture->data, picture->linesize, 0, h, planes_, line_sizes_);
      return true;
    }
    // Turned in I420 (libyuv), then made the camera format.
    scaler_ = sws_getCachedContext(scaler_, w, h, from, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr,
                                   nullptr);
    if (scaler_ == nullptr) return NoConversion(from, error);
    // I420 planes lie one after another: at 640x480 Y starts at 0, U at 307200 and V at 307200 * 5
    // / 4 = 384000.
    uint8_t* up[4] = {upright_.data(), upright_.data() + static_cast<size_t>(w) * h,
                      upright_.data() + static_cast<size_t>(w) * h * 5 / 4, nullptr};
    int up_lines[4] = {w, w / 2, w / 2, 0};
    sws_scale(scaler_, picture->data, picture->linesize, 0, h, up, up_lines);
    const int tw = static_cast<int>(width_);
    const int th = static_cast<int>(height_);
    uint8_t* turned[4] = {turned_.data(), turned_.data() + static_cast<size_t>(tw) * th,
                          turned_.data() + static_cast<size_t>(tw) * th * 5 / 4, nullptr};
    int turned_lines[4] = {tw, tw / 2, tw / 2, 0};
    // The last branch stands for 270, the only value left once 0 has returned above.
    const libyuv::RotationMode mode = rotation_ == 90    ? libyuv::kRotate90
                                      : rotation_ == 180 ? libyuv::kRotate180
                                                         : libyuv::kRotate270;
    // The width and height given are those before the turn; the turned line sizes carry the
    // swapped width.
    libyuv::I420Rotate(up[0], up_lines[0], up[1], up_lines[1], up[2], up_lines[2], turned[0], turned_lines[0],
                       turned[1], turned_lines[1], turned[2], turned_lines[2], w, h, mode);
    // A second context, because one shared by both conversions would see new parameters at every
    // call and be rebuilt twice per frame.
    rotated_scaler_ = sws_getCachedContext(rotated_scaler_, tw, th, AV_PIX_FMT_YUV420P, tw, th, AvFormatOf(format_),
                                           SWS_POINT, nullptr, nullptr, nullptr);
    if (rotated_scaler_ == nullptr) return NoConversion(AV_PIX_FMT_YUV420P, error);
    sws_scale(rotated_scaler_, turned, turned_lines, 0, th, planes_, line_sizes_);
    return true;
  }

  // Returns false in every case, so that Convert can report and return in one statement.
  static bool NoConversion(AVPixelFormat from, std::string* error) {
    const char* name = av_get_pix_fmt_name(from);
    *error = Format("no conversion from %s to the camera format", name != nullptr ? name : "?");
    return false;
  }

  std::unique_ptr<Decoder> decoder_;
  const VideoFormat format_;
  const int rotation_;
  const bool still_;
  bool have_picture_ = false;
  // Size after turning, as the camera sees it; the decoder keeps the stored size.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  SwsContext* scaler_ = nullptr;
  SwsContext* rotated_scaler_ = nullptr;
  std::vector<uint8_t> buffer_;
  // I420 picture as stored, before the turn; turned_ holds it afterwards. Both stay empty when the
  // rotation is 0.
  std::vector<uint8_t> upright_;
  std::vector<uint8_t> turned_;
  uint8_t* planes_[4] = {};
  int line_sizes_[4] = {};
};

// Whether the times between frames differ by more than the file's time step
// can explain (and a millisecond, for containers that count in those).
bool VariableRate(const std::vector<double>& times, double tick) {
  // Two times have a single gap, which is its own mean, so at least three are needed to see a
  // difference. This also keeps the division below away from 0.
  if (times.size() < 3) return false;
  const double mean = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  // With a tick of 1 ms the tolerance is 1.5 ms: 30 frames per second stored as gaps of 33 and 34
  // ms stays constant, while an 80 ms gap among 40 ms ones counts as variable.
  const double tolerance = std::max(1.5 * tick, 0.001);
  for (size_t i = 1; i < times.size(); ++i) {
    if (std::fabs(times[i] - times[i - 1] - mean) > tolerance) return true;
  }
  return false;
}

}  // namespace

// Decoders only borrow the descriptor, so a MediaSource must be gone before its InputFile is.
InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

// On success the descriptor, the identity and the size all describe the same opened file.
bool InputFile::Open(const fs::path& path, std::string* error) {
  path_ = path;
  // Not opened until it is known to be a file: opening a FIFO would wait.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "is a folder, not a video file";
  } else if (S_ISFIFO(info.st_mode)) {
    *error = "is a FIFO, not a regular file";
  } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    *error = "is a device, not a regular file";
  } else if (S_ISSOCK(info.st_mode)) {
    *error = "is a socket, not a regular file";
  } else if (!S_ISREG(info.st_mode)) {
    *error = "is not a regular file";
  }
  // Each refused kind has set its text above; this one return serves them all.
  if (!S_ISREG(info.st_mode)) return false;
  // The path may name something else by now, so O_NONBLOCK keeps the open from waiting on a FIFO,
  // and the kind is checked again on the descriptor itself.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0 || fstat(fd_, &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "is not a regular file";
    return false;
  }
  // Device and inode tell whether two paths lead to one file, which comparing the names would not.
  id_ = FileId{info.st_dev, info.st_ino};
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

// Refuses the file with a reason or fills info for OpenMediaSource. An fps_num of 0 means that the
// caller gave no rate; otherwise fps_den must not be 0. It decodes frames until they cover the
// given seconds or the file ends, so damage in the part to be played is found here.
bool CheckMediaFile(const InputFile& file, double seconds, uint32_t fps_num, uint32_t fps_den, MediaInfo* info,
                    std::string* error) {
  // This setting holds for the whole process; failures reach the caller through error instead of
  // FFmpeg's own output.
  av_log_set_level(AV_LOG_QUIET);
  *info = MediaInfo{};
  // A Y4M header is read here first: FFmpeg would take a default for a
  // missing or unusable rate, and give a misleading reason for a bad size.
  std::optional<Y4mHeader> y4m;
  if (IsY4m(file)) {
    y4m = ReadY4mHeader(file);
    if (!y4m->whole) {
      *error = "cannot be read as a video file: its Y4M header line has no end";
      return false;
    }
    if (!y4m->width || !y4m->height) {
      *error = Format("its Y4M header names no %s", !y4m->width ? "width (W)" : "height (H)");
      return false;
    }
    // The header's numbers are signed 64-bit, so the -1 of an unusable token compares as less than
    // 16 and is refused here.
    if (*y4m->width < kMinSide || *y4m->height < kMinSide || *y4m->width > kMaxSide || *y4m->height > kMaxSide) {
      *error = Format("its size %lldx%lld is outside 16x16 to 4096x4096", static_cast<long long>(*y4m->width),
                      static_cast<long long>(*y4m->height));
      return false;
    }
  }
  Decoder decoder;
  if (!decoder.Open(file) || !decoder.CheckSize()) {
    *error = decoder.error();
    return false;
  }
  if (y4m) {
    // The size of one picture in the file is that of its decoded pixel format without row padding,
    // which is how Y4M stores it.
    const int picture_bytes = av_image_get_buffer_size(decoder.pixel_format(), static_cast<int>(decoder.width()),
                                                       static_cast<int>(decoder.height()), 1);
    const std::string problem = picture_bytes > 0
                                    ? CheckY4mFrames(file, y4m->line_bytes, static_cast<uint64_t>(picture_bytes))
                                    : std::string("its pixel format has no fixed size");
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
  }
  info->rotation = decoder.Rotation(&info->orientation);
  const bool turned = info->rotation == 90 || info->rotation == 270;
  info->width = turned ? decoder.height() : decoder.width();
  info->height = turned ? decoder.width() : decoder.height();
  info->format = CameraFormatOf(decoder.pixel_format());
  info->codec = decoder.codec_name();
  const char* pixel_format = av_get_pix_fmt_name(decoder.pixel_format());
  info->pixel_format = pixel_format != nullptr ? pixel_format : "?";

  // The rate the file carries, where it can be told before decoding; what
  // the refusal says when there is none.
  uint32_t num = 0;
  uint32_t den = 1;
  std::string none;
  if (y4m) {
    info->rate_origin = "from its Y4M header's " + y4m->rate_text;
    none = y4m->rate_text.empty() ? "its Y4M header has no F" : "its Y4M header says " + y4m->rate_text;
    // A rate such as 0:0, or one that does not reduce, leaves 0 here. That refuses the file
    // further down unless the caller gave a rate.
    if (!Reduced(y4m->rate_num, y4m->rate_den, &num, &den)) num = 0;
  } else if (decoder.has_timestamps()) {
    decoder.ContainerRate(&num, &den);
    info->rate_origin = "from its container";
    none = "its container gives none";
  }
  // Frames paced by timestamps are for containers that have them, unless
  // the rate is given.
  const bool may_time = fps_num == 0 && !y4m && decoder.has_timestamps();
  // Frames for `seconds` at the rate known so far; without one, two frames
  // tell a still picture from a video.
  auto frames_needed = [&]() -> uint64_t {
    // The caller's rate comes before the file's. Ten seconds at 30000/1001 are 299.7 frames, so
    // 300 are needed. It reads num and den anew at each call, because the coded stream may supply
    // them only after the first frame.
    const double rate = fps_num != 0 ? static_cast<double>(fps_num) / fps_den
                        : num != 0   ? static_cast<double>(num) / den
                                     : 0.0;
    return rate > 0 ? std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(seconds * rate))) : 2;
  };
  std::vector<double> times;
  bool timed = may_time;
  bool at_end = false;
  double last_duration = 0.0;
  for (;;) {
    if (!decoder.Next(&at_end)) {
      // Reaching the end is no failure once a picture has come out: the file is then shorter than
      // the job and is played again.
      if (at_end && decoder.decoded() > 0) break;
      *error = at_end ? "no frame in it can be decoded" : decoder.error();
      return false;
    }
    // The decoder has read the stream's timing by now, so the rate is known in time for
    // frames_needed below.
    if (decoder.decoded() == 1 && !y4m && !decoder.has_timestamps()) {
      decoder.StreamRate(&num, &den);
      info->rate_origin = Format("from its %s stream", decoder.codec_name());
      none = Format("its %s stream carries no timing", decoder.codec_name());
    }
    if (decoder.attached_picture()) break;  // cover art: one picture
    if (timed) {
      const std::optional<double> at = decoder.FrameSeconds();
      // Times may repeat but not go back. The first one that is missing or goes back ends timing
      // by timestamps for good, and the frames decoded so far still count towards frames_needed.
      if (at && (times.empty() || *at >= times.back())) {
        times.push_back(*at);
        last_duration = decoder.FrameDuration();
        // Timed frames are measured by the span they cover, not by their number, since the rate
        // may vary.
        if (*at - times.front() >= seconds) break;
        continue;
      }
      timed = false;  // no usable timestamps: the rate paces the frames
    }
    if (decoder.decoded() >= frames_needed()) break;
  }
  // Read before the rewind below, which sets the count back to 0.
  info->frames_checked = decoder.decoded();
  // One picture is a still only if the file ended after it or it is cover art. A very short job
  // also stops after one frame, but of a video.
  info->still = decoder.decoded() == 1 && (at_end || decoder.attached_picture());
  // A picture has no rate of its own: it is held at the caller's rate or the
  // default. A Y4M file always states one, which must be usable.
  if (info->still && !y4m) {
    // The caller's rate is passed on as it came, so it stays 0 when none was given.
    info->fps_num = fps_num;
    info->fps_den = fps_den;
    return true;
  }
  // Timestamps that keep to the container's rate: the rate paces the
  // frames. Otherwise (they vary, or keep another rate, or the container
  // names none) they pace them themselves.
  bool variable = false;
  if (timed && times.size() >= 2) {
    const double span = times.back() - times.front();
    const double mean = static_cast<double>(times.size() - 1) / span;
    const double own = num != 0 ? static_cast<double>(num) / den : 0.0;
    // Within one percent the container's rate stands: 29.97 against 30 differs by 0.03, less than
    // 0.3. A mean of 24 against 25 differs by 1, more than 0.25, so the timestamps pace the
    // frames.
    variable = VariableRate(times, decoder.TimeTick()) || own == 0.0 || std::fabs(mean - own) > 0.01 * own;
    // The mean is kept to three decimals: 23.976 becomes 23976/1000 and then 2997/125. If it
    // rounds to 0 there is no rate, and the file is refused below.
    if (variable) {
      // The mean rate, for the encoder and the virtual camera's file.
      if (!Reduced(static_cast<uint64_t>(std::llround(mean * 1000.0)), 1000, &num, &den)) num = 0;
      info->rate_origin = "the mean of its timestamps";
    }
  }
  if (variable && fps_num == 0) {
    info->timed = true;
    // Offsets count from the first frame, so they start at 0 whatever time the file begins with.
    for (const double t : times) info->offsets.push_back(t - times.front());
    const double mean = info->offsets.back() / static_cast<double>(times.size() - 1);
    // The last frame needs a length too, or the next pass would start at the moment it appears.
    // Offsets 0, 0.04 and 0.12 with no known duration have a mean gap of 0.06, so one pass lasts
    // 0.18 s.
    info->pass_seconds = info->offsets.back() + (last_duration > 0 ? last_duration : mean);
  }
  // The caller's rate replaces the file's and is not held to the range below, which is for rates
  // read from the file.
  if (fps_num != 0) {
    num = fps_num;
    den = fps_den;
  } else if (num == 0) {
    *error = "it names no frame rate (" + none + "): give --fps";
    return false;
  } else {
    const double rate = static_cast<double>(num) / den;
    if (rate < 1.0 || rate > 120.0) {
      *error = Format("its frame rate %u/%u is outside 1 to 120 frames per second (%s): give --fps", num, den,
                      info->rate_origin.c_str());
      return false;
    }
  }
  info->fps_num = num;
  info->fps_den = den;
  // Played in a loop: going back to the first frame is part of the job.
  const bool loops = info->timed ? seconds > info->pass_seconds : at_end;
  // at_end is set here only if the file ran out before the job had its frames; timed frames
  // compare the length of a pass instead. Rewinding and decoding one picture now shows that a
  // second pass will start, rather than failing in the middle of the job.
  if (loops && (!decoder.Rewind() || !decoder.Next(&at_end))) {
    *error = decoder.error().empty() ? "no frame after going back to its first" : decoder.error();
    return false;
  }
  return true;
}

// Starts at the first frame with a fresh decoder, wherever the check stopped. info must come from
// CheckMediaFile for the same file, as its rotation and still flag are taken without another look.
// Returns null with the reason in error.
std::unique_ptr<FrameSource> OpenMediaSource(const InputFile& file, const MediaInfo& info, VideoFormat format,
                                             std::string* error) {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->Open(file) || !decoder->CheckSize()) {
    *error = decoder->error();
    return nullptr;
  }
  auto source = std::make_unique<MediaSource>(std::move(decoder), format, info.rotation, info.still);
  // Prepare sets the plane pointers that NextFrame hands out, so a source is not returned without
  // it.
  if (!source->Prepare(error)) return nullptr;
  return source;
}

}  // namespace veldra_host
