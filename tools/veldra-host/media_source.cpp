/*
 * Turns a video file into a looping supply of camera pictures in memory, by way of FFmpeg. A
 * Decoder opens the file, checks its size and yields one decoded picture at a time; a MediaSource
 * owns such a Decoder and converts each picture into one reused buffer in the camera's format.
 * CheckMediaFile is a rehearsal with a Decoder of its own: it decodes as many pictures as the job
 * needs, so that damage shows before the job runs. OpenMediaSource then starts afresh from the
 * first picture. A Decoder must go through Open, then CheckSize, then Next, since Next compares
 * every picture with the size that CheckSize stored.
 */
#include "media_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "console.h"
#include "y4m.h"

namespace veldra_host {
namespace {

namespace fs = std::filesystem;

// CheckSize's message spells these limits out as text, so a change here must be made there too.
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 4096;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// One row serves both directions: AvFormatOf searches by camera format and CameraFormatOf by
// FFmpeg format. Both take the first match, so a value should stand only once on its side of the
// table.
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

AVPixelFormat AvFormatOf(VideoFormat format) {
  for (const FormatMapping& m : kFormats) {
    if (m.camera == format) return m.av;
  }
  // FFmpeg gives no buffer size for this value, so MediaSource::Prepare fails for a camera format
  // that has no row.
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
  for (const FormatMapping& m : kFormats) {
    if (m.av == format) return m.camera;
  }
  // A file format without a row, such as 10-bit 4:2:0, still plays: the camera is given I420 and
  // NextFrame's scaler does the conversion.
  return kVideoFormatI420;
}

// An opened file with its video decoder. Every failure says why in error().
class Decoder {
 public:
  ~Decoder() {
    // These FFmpeg calls accept members that are still null, so a Decoder whose Open stopped
    // halfway is released correctly as well.
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  bool Open(const fs::path& path) {
    std::error_code fs_error;
    const fs::file_status status = fs::status(path, fs_error);
    if (fs_error) {
      error_ = fs_error.message();
      return false;
    }
    // The kind of file is settled before FFmpeg opens it, because opening a FIFO can block until a
    // writer appears, and because Rewind and the Y4M walk need a file that can be sought in.
    switch (status.type()) {
      case fs::file_type::regular: break;
      case fs::file_type::directory: error_ = "is a folder, not a video file"; return false;
      case fs::file_type::fifo: error_ = "is a FIFO, not a regular file"; return false;
      case fs::file_type::character:
      case fs::file_type::block: error_ = "is a device, not a regular file"; return false;
      case fs::file_type::socket: error_ = "is a socket, not a regular file"; return false;
      default: error_ = "is not a regular file"; return false;
    }
    int result = avformat_open_input(&format_, PathToUtf8(path).c_str(), nullptr, nullptr);
    if (result < 0) {
      error_ = "cannot be read as a video file: " + AvError(result);
      return false;
    }
    result = avformat_find_stream_info(format_, nullptr);
    if (result < 0) {
      error_ = "its streams cannot be read: " + AvError(result);
      return false;
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) {
      // FFmpeg returns this code when there is a video stream but no decoder for it; other
      // failures are reported as no video stream.
      error_ = stream_ == AVERROR_DECODER_NOT_FOUND ? "its video codec is not supported" : "has no video stream";
      return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    // Copies what the container knows of the stream, such as its size and codec setup data, into
    // the decoder, which must have it before avcodec_open2.
    if (codec_ == nullptr ||
        avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0) {
      error_ = "its video decoder cannot be set up";
      return false;
    }
    codec_->thread_count = 0;  // as many as FFmpeg sees fit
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
    // Each round first asks the decoder for a picture and feeds it one more packet only when it
    // has none. One packet need not give one picture: a decoder may hold several packets back
    // before the first picture comes out.
    for (;;) {
      int result = avcodec_receive_frame(codec_, frame_);
      if (result == 0) {
        // The size must stay the one that CheckSize accepted, because the scaler and the output
        // buffer are made for it. A stream that starts at 640x360 and changes to 1280x720
        // therefore ends in an error at the first larger picture.
        if (frame_->width != codec_->width || frame_->height != codec_->height ||
            static_cast<uint32_t>(frame_->width) != width_ || static_cast<uint32_t>(frame_->height) != height_) {
          error_ = Format("frame %llu is %dx%d, the stream %ux%u", static_cast<unsigned long long>(decoded_ + 1),
                          frame_->width, frame_->height, width_, height_);
          return false;
        }
        ++decoded_;
        return true;
      }
      if (result == AVERROR_EOF) {
        *at_end = true;
        return false;
      }
      // EAGAIN only means that the decoder wants more input; any other code ends the decoding.
      if (result != AVERROR(EAGAIN)) {
        error_ = Format("frame %llu cannot be decoded: ", static_cast<unsigned long long>(decoded_ + 1)) +
                 AvError(result);
        return false;
      }
      // Nothing more can be fed once the flush packet is sent, so a decoder still asking for input
      // is treated as finished instead of being sent round the loop again.
      if (draining_) {
        *at_end = true;
        return false;
      }
      result = av_read_frame(format_, packet_);
      if (result == AVERROR_EOF) {
        // The null packet tells the decoder that the input is over. The pictures it still holds
        // then come out in the following rounds, and AVERROR_EOF after the last of them; without
        // it the final pictures would be lost.
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (result < 0) {
        error_ = Format("reading after frame %llu failed: ", static_cast<unsigned long long>(decoded_)) +
                 AvError(result);
        return false;
      }
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      ++packets_;
      // A packet cut short by the end of the file is damage, not a frame.
      if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        // Counted by packets_, not decoded_, because the decoder may lag behind: with packet 5
        // just read, perhaps only 3 pictures have come out.
        error_ = Format("frame %llu is damaged or cut short", static_cast<unsigned long long>(packets_));
        av_packet_unref(packet_);
        return false;
      }
      result = avcodec_send_packet(codec_, packet_);
      // The decoder keeps its own reference to the data it needs, so this one is dropped at once,
      // before the result is looked at, and packet_ is empty for the next read on every path.
      av_packet_unref(packet_);
      if (result < 0 && result != AVERROR(EAGAIN)) {
        error_ = Format("frame %llu cannot be decoded: ", static_cast<unsigned long long>(packets_)) +
                 AvError(result);
        return false;
      }
    }
  }

  // Back to the first picture.
  bool Rewind() {
    // Not every stream starts at time 0, so the seek aims at the stream's own start time where it
    // has one. The backward flag asks for a key frame at or before that time, from which decoding
    // can begin.
    const int result = av_seek_frame(format_, stream_, format_->streams[stream_]->start_time != AV_NOPTS_VALUE
                                                           ? format_->streams[stream_]->start_time
                                                           : 0,
                                     AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
      error_ = "cannot go back to its first frame: " + AvError(result);
      return false;
    }
    // Drops pictures left from before the seek and takes the decoder out of its drained state;
    // without this it would keep answering AVERROR_EOF. draining_ must be cleared along with it,
    // or Next would report the end at the first request for input.
    avcodec_flush_buffers(codec_);
    draining_ = false;
    decoded_ = 0;
    packets_ = 0;
    return true;
  }

  // Stores the size that Next and MediaSource rely on; until it has run, width_ and height_ are 0
  // and Next rejects every picture. For example 640x360 passes, 640x361 is refused as odd and
  // 640x8 as too small.
  bool CheckSize() {
    const AVCodecParameters* p = format_->streams[stream_]->codecpar;
    width_ = static_cast<uint32_t>(std::max(0, p->width));
    height_ = static_cast<uint32_t>(std::max(0, p->height));
    if (width_ < kMinSide || height_ < kMinSide || width_ > kMaxSide || height_ > kMaxSide) {
      error_ = Format("its size %ux%u is outside 16x16 to 4096x4096", width_, height_);
      return false;
    }
    if (width_ % 2 != 0 || height_ % 2 != 0) {
      error_ = Format("its size %ux%u is odd; the camera takes even sizes", width_, height_);
      return false;
    }
    return true;
  }

  // Prefers the average rate and falls back to FFmpeg's guessed base rate when the average is not
  // set. 0/1 means that neither is known, which CheckMediaFile recognises by the zero numerator.
  void Rate(uint32_t* num, uint32_t* den) const {
    const AVStream* stream = format_->streams[stream_];
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
      *num = 0;
      *den = 1;
      return;
    }
    *num = static_cast<uint32_t>(rate.num);
    *den = static_cast<uint32_t>(rate.den);
  }

  AVFrame* frame() const { return frame_; }
  bool is_y4m() const { return std::strcmp(format_->iformat->name, "yuv4mpegpipe") == 0; }
  AVPixelFormat pixel_format() const { return codec_->pix_fmt; }
  const char* codec_name() const { return codec_->codec != nullptr ? codec_->codec->name : "?"; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint64_t decoded() const { return decoded_; }
  const std::string& error() const { return error_; }

 private:
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  // Set once the null packet has been sent; only Rewind clears it.
  bool draining_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  // Pictures given out since the start or the last Rewind. NextFrame uses it to tell a finished
  // file from one that gave no picture.
  uint64_t decoded_ = 0;
  uint64_t packets_ = 0;  // of the video stream, read since the start
  std::string error_;
};

// FFmpeg ends a Y4M file quietly at a frame cut short; so every frame header
// and the size of every picture are walked here, without reading the
// pictures. Empty when all frames are whole.
std::string CheckY4mFrames(const fs::path& path, uint64_t picture_bytes) {
  // Works for Y4M because each picture is a text line beginning with FRAME followed by a fixed
  // number of bytes. A file with a header and no frames passes here; CheckMediaFile refuses it
  // later, when no picture can be decoded.
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return std::strerror(errno);
  std::error_code fs_error;
  const uint64_t size = fs::file_size(path, fs_error);
  std::string problem;
  // Reads up to the newline and leaves it out of the line. Gives false when the file ends first or
  // the line grows beyond 1024 characters, so binary data is not gathered up endlessly.
  auto read_line = [file](std::string* line) {
    line->clear();
    for (int c; (c = std::fgetc(file)) != EOF;) {
      if (c == '\n') return true;
      if (line->size() >= 1024) return false;
      line->push_back(static_cast<char>(c));
    }
    return false;
  };
  std::string line;
  if (fs_error || !read_line(&line)) {
    problem = "its header line has no end";
  } else {
    // The 1 is the newline that read_line left out. With a 60-character header the first frame
    // starts at 61; a bare FRAME line moves this to 67, and a 640x360 I420 picture of 345600 bytes
    // to 345667, where the next frame header must be.
    uint64_t offset = line.size() + 1;
    for (uint64_t frame = 1; offset < size; ++frame) {
      // The word must stand alone or be followed by a space and parameters, so a line such as
      // FRAMES is refused.
      if (!read_line(&line) || line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        problem = Format("frame %llu has no frame header", static_cast<unsigned long long>(frame));
        break;
      }
      offset += line.size() + 1;
      // Compared as what is left rather than as offset plus picture_bytes. The subtraction cannot
      // wrap, since the header line just read, newline included, lies within the file.
      if (size - offset < picture_bytes) {
        problem = Format("frame %llu is cut short: %llu of its %llu bytes", static_cast<unsigned long long>(frame),
                         static_cast<unsigned long long>(size - offset),
                         static_cast<unsigned long long>(picture_bytes));
        break;
      }
      offset += picture_bytes;
      if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        problem = std::strerror(errno);
        break;
      }
    }
  }
  std::fclose(file);
  return problem;
}

// Plays the file from start to end and over again. The pictures it hands out point into buffer_,
// so each is valid only until the next NextFrame call and no longer than this object.
class MediaSource final : public FrameSource {
 public:
  MediaSource(std::unique_ptr<Decoder> decoder, VideoFormat format)
      : decoder_(std::move(decoder)), format_(format) {}
  ~MediaSource() override { sws_freeContext(scaler_); }

  // Must succeed before the first NextFrame, which writes through planes_. The planes lie one
  // after another without row padding: NV12 at 640x360 takes 345600 bytes, with 230400 of luma
  // first and the interleaved chroma after it.
  bool Prepare(std::string* error) {
    const int w = static_cast<int>(decoder_->width());
    const int h = static_cast<int>(decoder_->height());
    const int bytes = av_image_get_buffer_size(AvFormatOf(format_), w, h, 1);
    if (bytes <= 0) {
      *error = "the camera format cannot be made";
      return false;
    }
    buffer_.resize(static_cast<size_t>(bytes));
    av_image_fill_arrays(planes_, line_sizes_, buffer_.data(), AvFormatOf(format_), w, h, 1);
    return true;
  }

  VideoFormat format() const override { return format_; }
  uint32_t width() const override { return decoder_->width(); }
  uint32_t height() const override { return decoder_->height(); }

  // The index is ignored: pictures come in file order, one for each call, whatever number is asked
  // for.
  bool NextFrame(uint64_t /*index*/, VideoFrameData* frame, std::string* error) override {
    bool at_end = false;
    if (!decoder_->Next(&at_end)) {
      // At the end of the file this goes back and takes the first picture: with 3 pictures in the
      // file, the fourth call returns picture 1 again. A decoding error is not looped over, and
      // neither is a file that gave no picture, which could never supply one.
      if (!at_end || decoder_->decoded() == 0 || !decoder_->Rewind() || !decoder_->Next(&at_end)) {
        *error = decoder_->error().empty() ? "no frame after going back to the first" : decoder_->error();
        return false;
      }
    }
    const AVFrame* picture = decoder_->frame();
    const int w = static_cast<int>(decoder_->width());
    const int h = static_cast<int>(decoder_->height());
    // The existing scaler is reused while the formats stay the same and replaced when the
    // picture's format changes. The old one may be freed in the call, so the result must go back
    // into scaler_ even when it is null. Both sizes are equal, so point sampling is enough; it
    // matters only where the chroma resolution differs.
    scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(picture->format), w, h,
                                   AvFormatOf(format_), SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
      *error = Format("no conversion from %s to the camera format",
                      av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format)));
      return false;
    }
    sws_scale(scaler_, picture->data, picture->linesize, 0, h, planes_, line_sizes_);
    *frame = VideoFrameData{};
    frame->width = decoder_->width();
    frame->height = decoder_->height();
    frame->format = format_;
    // None of the formats in kFormats has more than three planes. Packed ones such as YUY2 use
    // only the first; the others stay null with line size 0.
    for (int i = 0; i < 3; ++i) {
      frame->data[i] = planes_[i];
      frame->line_size[i] = planes_[i] != nullptr ? static_cast<uint32_t>(line_sizes_[i]) : 0;
    }
    return true;
  }

 private:
  std::unique_ptr<Decoder> decoder_;
  const VideoFormat format_;
  SwsContext* scaler_ = nullptr;
  std::vector<uint8_t> buffer_;
  // Four entries because FFmpeg's image functions fill four, though the camera frame takes three.
  // They point into buffer_, which must not be resized after Prepare.
  uint8_t* planes_[4] = {};
  int line_sizes_[4] = {};
};

}  // namespace

bool CheckMediaFile(const fs::path& path, double seconds, uint32_t fps_num, uint32_t fps_den, MediaInfo* info,
                    std::string* error) {
  // Applies to the whole process: FFmpeg prints nothing of its own, and failures are told through
  // the error text instead.
  av_log_set_level(AV_LOG_QUIET);
  Decoder decoder;
  if (!decoder.Open(path) || !decoder.CheckSize()) {
    *error = decoder.error();
    return false;
  }
  if (decoder.is_y4m()) {
    // Alignment 1 gives the size without row padding, which is how Y4M stores its pictures.
    const int picture_bytes = av_image_get_buffer_size(decoder.pixel_format(), static_cast<int>(decoder.width()),
                                                       static_cast<int>(decoder.height()), 1);
    const std::string problem = picture_bytes > 0 ? CheckY4mFrames(path, static_cast<uint64_t>(picture_bytes))
                                                  : std::string("its pixel format has no fixed size");
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
  }
  *info = MediaInfo{};
  info->width = decoder.width();
  info->height = decoder.height();
  decoder.Rate(&info->fps_num, &info->fps_den);
  info->format = CameraFormatOf(decoder.pixel_format());
  info->codec = decoder.codec_name();
  const char* pixel_format = av_get_pix_fmt_name(decoder.pixel_format());
  info->pixel_format = pixel_format != nullptr ? pixel_format : "?";
  // Numerator and denominator are taken from the same source, never mixed. A given rate overrides
  // the file's for the checks below, while info keeps the rate that the file names.
  uint32_t num = fps_num != 0 ? fps_num : info->fps_num;
  uint32_t den = fps_num != 0 ? fps_den : info->fps_den;
  if (num == 0) {
    *error = "it names no frame rate: give --fps";
    return false;
  }
  const double rate = static_cast<double>(num) / den;
  if (rate < 1.0 || rate > 120.0) {
    *error = Format("its frame rate %u/%u is outside 1 to 120 frames per second: give --fps", num, den);
    return false;
  }
  // Rounded up so that a started frame counts, and at least 1 so that even 0 seconds proves that
  // the file decodes. For example 2 seconds at 30000/1001 is 59.94, so 60 pictures are decoded.
  const uint64_t frames_needed = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(seconds * rate)));
  bool at_end = false;
  while (decoder.decoded() < frames_needed) {
    if (!decoder.Next(&at_end)) {
      // A file shorter than the job is fine, since MediaSource repeats it; by then every picture
      // in it has been decoded once.
      if (at_end && decoder.decoded() > 0) break;
      *error = at_end ? "no frame in it can be decoded" : decoder.error();
      return false;
    }
  }
  info->frames_checked = decoder.decoded();
  return true;
}

// Returns null with the reason in error when the file cannot be opened, its size is refused or the
// camera format has no FFmpeg counterpart. The frame rate is not looked at here; only
// CheckMediaFile does that.
std::unique_ptr<FrameSource> OpenMediaSource(const fs::path& path, VideoFormat format, std::string* error) {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->Open(path) || !decoder->CheckSize()) {
    *error = decoder->error();
    return nullptr;
  }
  auto source = std::make_unique<MediaSource>(std::move(decoder), format);
  if (!source->Prepare(error)) return nullptr;
  return source;
}

}  // namespace veldra_host
