#include "host/film/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "machine/vga.h"

namespace frost::host {

namespace {

namespace fs = std::filesystem;

// One scan line: 800 dots at 25.175 MHz = 32 / 1007000 s. A frame is 449
// lines, so the frame rate is 1007000 / (32 x 449) = 125875 / 1796 Hz.
constexpr AVRational kLineTime = {4, 125875};
constexpr AVRational kFrameRate = {125875, 1796};
constexpr int64_t kFrameLines = Vga::kLinesPerFrame;

constexpr int kArchiveWidth = 640;
constexpr int kArchiveHeight = 400;
constexpr int kShareWidth = 1600;
constexpr int kShareHeight = 1200;

enum class Container { Unknown, Archive, Share };

Container ContainerOf(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mkv") return Container::Archive;
    if (ext == ".mp4") return Container::Share;
    return Container::Unknown;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// What one file is made of, as the settings and the extension decide it.
struct Plan {
    Container container = Container::Unknown;
    const char* format = nullptr;  // FFmpeg's muxer name
    int width = 0;
    int height = 0;
    AVRational aspect = {1, 1};  // of a pixel
    std::string videoEncoder;
    std::string audioEncoder;
};

// Picture formats the writer fills itself from packed RGB: byte offsets of
// red, green and blue, and bytes per pixel. Any other format is reached from
// RGB24 through swscale.
struct PackedLayout {
    AVPixelFormat format;
    int red, green, blue, bytes;
};
constexpr std::array<PackedLayout, 6> kPacked = {{
    {AV_PIX_FMT_RGB24, 0, 1, 2, 3},
    {AV_PIX_FMT_BGR24, 2, 1, 0, 3},
    {AV_PIX_FMT_BGR0, 2, 1, 0, 4},
    {AV_PIX_FMT_RGB0, 0, 1, 2, 4},
    {AV_PIX_FMT_0RGB, 1, 2, 3, 4},
    {AV_PIX_FMT_0BGR, 3, 2, 1, 4},
}};

const PackedLayout* PackedLayoutOf(AVPixelFormat format) {
    for (const PackedLayout& layout : kPacked)
        if (layout.format == format) return &layout;
    return nullptr;
}

// The encoder's picture format: a packed RGB one it takes (lossless and no
// conversion), else yuv420p where it takes that, else its first.
std::optional<AVPixelFormat> PictureFormat(const AVCodec& codec, bool wantRgb) {
    if (!codec.pix_fmts) return std::nullopt;
    if (wantRgb)
        for (const PackedLayout& layout : kPacked)
            for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
                if (*f == layout.format) return *f;
    for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_YUV420P) return *f;
    const AVPixelFormat first = codec.pix_fmts[0];
    if (first == AV_PIX_FMT_NONE || !sws_isSupportedOutput(first)) return std::nullopt;
    return first;
}

// Sample formats the writer converts 16-bit interleaved stereo into.
bool KnownSampleFormat(AVSampleFormat format) {
    return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_FLT ||
           format == AV_SAMPLE_FMT_FLTP;
}

std::optional<AVSampleFormat> SampleFormat(const AVCodec& codec) {
    if (!codec.sample_fmts) return std::nullopt;
    for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16) return *f;
    for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (KnownSampleFormat(*f)) return *f;
    return std::nullopt;
}

bool TakesRate(const AVCodec& codec, int rate) {
    if (!codec.supported_samplerates) return true;
    for (const int* r = codec.supported_samplerates; *r != 0; ++r)
        if (*r == rate) return true;
    return false;
}

AVRational Reduced(int64_t num, int64_t den) {
    const int64_t g = std::gcd(num, den);
    return {static_cast<int>(num / g), static_cast<int>(den / g)};
}

// The plan for `file`, or the reason there is none.
std::optional<Plan> MakePlan(const fs::path& file, const VideoSettings& settings, std::string& problem) {
    Plan plan;
    plan.container = ContainerOf(file);
    switch (plan.container) {
        case Container::Archive:
            if (settings.width != 0 || settings.height != 0) {
                problem = "an .mkv video holds 640x400 frames; a picture size is for an .mp4";
                return std::nullopt;
            }
            plan.format = "matroska";
            plan.width = kArchiveWidth;
            plan.height = kArchiveHeight;
            // Lossless RGB H.264 rather than FFV1: with most frames repeating it
            // is several times faster and a fraction of the size.
            plan.videoEncoder = "libx264rgb";
            plan.audioEncoder = "flac";
            break;
        case Container::Share:
            plan.format = "mp4";
            plan.width = settings.width != 0 ? settings.width : kShareWidth;
            plan.height = settings.height != 0 ? settings.height : kShareHeight;
            plan.videoEncoder = "libx264";
            plan.audioEncoder = "aac";
            break;
        case Container::Unknown:
            problem = "cannot tell the kind of video from the name " + file.filename().string() +
                      ": it must end in .mkv (lossless) or .mp4 (H.264 and AAC)";
            return std::nullopt;
    }
    // The picture is shown 4:3 whatever its size.
    plan.aspect = Reduced(4LL * plan.height, 3LL * plan.width);
    if (!settings.videoEncoder.empty()) plan.videoEncoder = settings.videoEncoder;
    if (!settings.audioEncoder.empty()) plan.audioEncoder = settings.audioEncoder;

    const AVCodec* video = avcodec_find_encoder_by_name(plan.videoEncoder.c_str());
    if (!video || video->type != AVMEDIA_TYPE_VIDEO) {
        problem = "this FFmpeg has no video encoder " + plan.videoEncoder;
        return std::nullopt;
    }
    if (!PictureFormat(*video, plan.container == Container::Archive)) {
        problem = "the video encoder " + plan.videoEncoder + " takes no picture format this writer makes";
        return std::nullopt;
    }
    const AVCodec* audio = avcodec_find_encoder_by_name(plan.audioEncoder.c_str());
    if (!audio || audio->type != AVMEDIA_TYPE_AUDIO) {
        problem = "this FFmpeg has no audio encoder " + plan.audioEncoder;
        return std::nullopt;
    }
    if (!SampleFormat(*audio)) {
        problem = "the audio encoder " + plan.audioEncoder + " takes no sample format this writer makes";
        return std::nullopt;
    }
    if (!TakesRate(*audio, settings.audioRate)) {
        problem = "the audio encoder " + plan.audioEncoder + " does not take " +
                  std::to_string(settings.audioRate) + " Hz (try --rate 44100 or 48000)";
        return std::nullopt;
    }
    return plan;
}

// Column and row maps of nearest-neighbour scaling: destination pixel i
// shows source pixel i * source / destination.
std::vector<int> NearestMap(int source, int destination) {
    std::vector<int> map(static_cast<size_t>(destination));
    for (int i = 0; i < destination; ++i)
        map[static_cast<size_t>(i)] = static_cast<int>(static_cast<int64_t>(i) * source / destination);
    return map;
}

// Packed RGB scaled by nearest neighbour into a picture of `layout`; a row
// that shows the same source row as the one above is copied from it.
void ScaleInto(const FrameImage& picture, uint8_t* out, int stride, int width, int height,
               const PackedLayout& layout, const std::vector<int>& columns, const std::vector<int>& rows) {
    for (int y = 0; y < height; ++y) {
        uint8_t* line = out + static_cast<ptrdiff_t>(y) * stride;
        const int sy = rows[static_cast<size_t>(y)];
        if (y > 0 && rows[static_cast<size_t>(y - 1)] == sy) {
            std::memcpy(line, line - stride, static_cast<size_t>(width) * layout.bytes);
            continue;
        }
        const uint8_t* source = picture.rgb.data() + static_cast<size_t>(sy) * picture.width * 3;
        if (layout.bytes == 4) std::memset(line, 0, static_cast<size_t>(width) * 4);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = source + columns[static_cast<size_t>(x)] * 3;
            uint8_t* q = line + x * layout.bytes;
            q[layout.red] = p[0];
            q[layout.green] = p[1];
            q[layout.blue] = p[2];
        }
    }
}

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Picture = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scaler = std::unique_ptr<SwsContext, SwsFree>;

struct DictionaryFree {
    AVDictionary* entries = nullptr;
    ~DictionaryFree() { av_dict_free(&entries); }
};

void Check(int code, const std::string& what) {
    if (code < 0) throw std::runtime_error(what + ": " + AvError(code));
}

// Whether the film goes straight to its target: a pipe, FIFO or device
// (anything that exists and is not a plain file or folder), or a name that
// leads into /proc (/dev/stdout), is written as it is and never replaced.
bool WrittenDirectly(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(file, error), error);
    return !error && resolved.string().rfind("/proc/", 0) == 0;
}

// An unnamed file (O_TMPFILE) in the target's folder for the film, so that
// a run killed outright leaves nothing behind; -1 where the file system has
// none. FFmpeg opens it again through /proc/self/fd.
int OpenUnnamed(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}

// Gives the unnamed file `fd` the name `target`: linked in under a hidden
// name beside it, then renamed into place.
void NameUnnamed(int fd, const fs::path& target, std::error_code& error) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path hidden = folder / ("." + target.filename().string() + ".part-" +
                                          std::to_string(::getpid()) + "-" + std::to_string(attempt));
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            error.assign(errno, std::generic_category());
            return;
        }
        fs::rename(hidden, target, error);
        if (error) fs::remove(hidden);
        return;
    }
    error = std::make_error_code(std::errc::file_exists);
}

// The temporary file beside the target that the film is written to.
fs::path MakeTemporary(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::string leaf = ".";
    leaf += file.filename().string();
    leaf += ".part-XXXXXX";
    const std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    // The finished file gets the permissions a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return fs::path(name.data());
}

}  // namespace

std::string VideoProblem(const fs::path& file, const VideoSettings& settings) {
    std::string problem;
    MakePlan(file, settings, problem);
    return problem;
}

class VideoWriter::Impl {
  public:
    Impl(const fs::path& file, const VideoSettings& settings) : target_(file), rate_(settings.audioRate) {
        av_log_set_level(AV_LOG_QUIET);
        std::string problem;
        const auto plan = MakePlan(file, settings, problem);
        if (!plan) throw std::runtime_error(problem);
        plan_ = *plan;
        direct_ = WrittenDirectly(file);
        if (!direct_) unnamed_ = OpenUnnamed(file);
        temporary_ = direct_         ? file
                     : unnamed_ >= 0 ? fs::path("/proc/self/fd/" + std::to_string(unnamed_))
                                     : MakeTemporary(file);
        try {
            open();
        } catch (...) {
            close();
            throw;
        }
        worker_ = std::thread([this] { work(); });
    }

    ~Impl() {
        if (worker_.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                abort_ = true;
            }
            ready_.notify_all();
            space_.notify_all();
            worker_.join();
        }
        close();
    }

    // ---- The caller's side: pictures and sound go into the queue.

    void frame(const FrameImage& picture, Nanos scannedAt) {
        if (handedOver_ || failed_.load()) return;
        const int64_t pts = Vga::lineAt(scannedAt);
        if (framesWritten_ > 0 && pts <= lastPts_) {
            fail("a frame came out of time order");
            return;
        }
        lastPts_ = pts;
        Item item;
        item.kind = Item::Kind::Picture;
        item.pts = pts;
        const bool repeat = last_ && last_->width == picture.width && last_->height == picture.height &&
                            last_->rgb == picture.rgb;
        if (!repeat) {
            last_ = std::make_shared<const FrameImage>(picture);
            item.picture = last_;
            ++framesConverted_;
        }
        push(std::move(item));
        ++framesWritten_;
    }

    void audio(const int16_t* stereo, size_t frames) {
        if (handedOver_ || failed_.load() || frames == 0) return;
        Item item;
        item.kind = Item::Kind::Sound;
        item.sound.assign(stereo, stereo + frames * 2);
        push(std::move(item));
    }

    void finish() {
        if (!handedOver_) {
            handedOver_ = true;
            Item end;
            end.kind = Item::Kind::End;
            push(std::move(end));
            worker_.join();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.empty()) throw std::runtime_error(failure_);
    }

    uint64_t framesWritten() const { return framesWritten_; }
    std::string failure() const {
        if (!failed_.load()) return {};
        const std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    uint64_t framesConverted() const { return framesConverted_; }
    const fs::path& file() const { return target_; }

  private:
    // What the caller hands the encoding thread, in order.
    struct Item {
        enum class Kind { Picture, Sound, End } kind = Kind::End;
        int64_t pts = 0;                            // of a picture, in scan lines
        std::shared_ptr<const FrameImage> picture;  // null: the one before again
        std::vector<int16_t> sound;                 // interleaved stereo
    };
    // Items waiting at most: a few frames' worth keeps both sides busy and
    // bounds the memory when the encoder is the slower one.
    static constexpr size_t kQueueLimit = 64;

    void push(Item item) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [this] { return queue_.size() < kQueueLimit || abort_; });
        queue_.push_back(std::move(item));
        lock.unlock();
        ready_.notify_one();
    }

    void fail(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failure_.empty()) failure_ = what;
        failed_ = true;
    }

    // ---- The encoding thread: everything FFmpeg does happens here. After
    // a failure it only empties the queue, so the caller never waits.

    void work() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return abort_ || !queue_.empty(); });
                if (abort_) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            space_.notify_one();
            try {
                if (item.kind == Item::Kind::End) {
                    if (!failed_.load()) complete();
                    return;
                }
                if (failed_.load()) continue;
                if (item.kind == Item::Kind::Picture) {
                    encodeFrame(item.picture.get(), item.pts);
                } else {
                    addSound(item.sound);
                }
            } catch (const std::exception& e) {
                fail(e.what());
                if (item.kind == Item::Kind::End) return;
            }
        }
    }

    void encodeFrame(const FrameImage* picture, int64_t pts) {
        if (picture) convert(*picture);
        picture_->pts = pts;
        Check(avcodec_send_frame(video_.get(), picture_.get()), "video encoder " + plan_.videoEncoder);
        drain(video_.get(), videoStream_);
    }

    void addSound(const std::vector<int16_t>& stereo) {
        pending_.insert(pending_.end(), stereo.begin(), stereo.end());
        const size_t chunk = audioChunk();
        size_t at = 0;
        while (pending_.size() - at >= chunk * 2) {
            encodeAudio(pending_.data() + at, chunk);
            at += chunk * 2;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(at));
    }

    // Drains the encoders, completes the file and gives it its name.
    void complete() {
        if (!pending_.empty()) {
            const size_t frames = pending_.size() / 2;
            if (!(audioCodec_->capabilities &
                  (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)))
                pending_.resize(audioChunk() * 2, 0);  // silence up to a whole frame
            encodeAudio(pending_.data(), std::max(frames, pending_.size() / 2));
            pending_.clear();
        }
        Check(avcodec_send_frame(audio_.get(), nullptr), "audio encoder " + plan_.audioEncoder);
        drain(audio_.get(), audioStream_);
        Check(avcodec_send_frame(video_.get(), nullptr), "video encoder " + plan_.videoEncoder);
        drain(video_.get(), videoStream_);
        Check(av_write_trailer(format_), "cannot write " + target_.string());
        Check(avio_closep(&format_->pb), "cannot write " + target_.string());
        std::error_code error;
        if (unnamed_ >= 0) {
            NameUnnamed(unnamed_, target_, error);
        } else if (!direct_) {
            fs::rename(temporary_, target_, error);
        }
        if (error) throw std::runtime_error("cannot write " + target_.string() + ": " + error.message());
        completed_ = true;
    }

    void open() {
        Check(avformat_alloc_output_context2(&format_, nullptr, plan_.format, temporary_.c_str()),
              "cannot make an " + std::string(plan_.format) + " file");
        // No random identifiers, dates or version strings: the same run
        // gives the same file.
        format_->flags |= AVFMT_FLAG_BITEXACT;
        openVideo();
        openAudio();
        Check(avio_open(&format_->pb, temporary_.c_str(), AVIO_FLAG_WRITE),
              "cannot create " + target_.string());
        DictionaryFree options;
        // A shared file starts with its index, so that it plays while it loads.
        if (plan_.container == Container::Share) av_dict_set(&options.entries, "movflags", "+faststart", 0);
        Check(avformat_write_header(format_, &options.entries), "cannot write " + target_.string());
        packet_.reset(av_packet_alloc());
        if (!packet_) throw std::bad_alloc();
    }

    void openVideo() {
        const AVCodec* codec = avcodec_find_encoder_by_name(plan_.videoEncoder.c_str());
        video_.reset(avcodec_alloc_context3(codec));
        if (!video_) throw std::bad_alloc();
        const AVPixelFormat format = *PictureFormat(*codec, plan_.container == Container::Archive);
        AVCodecContext& c = *video_;
        c.width = plan_.width;
        c.height = plan_.height;
        c.pix_fmt = format;
        c.time_base = kLineTime;
        c.framerate = kFrameRate;
        c.sample_aspect_ratio = plan_.aspect;
        c.flags |= AV_CODEC_FLAG_BITEXACT;
        if (!PackedLayoutOf(format)) {
            // Studio-range BT.601, as swscale converts by default.
            c.colorspace = AVCOL_SPC_SMPTE170M;
            c.color_range = AVCOL_RANGE_MPEG;
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        DictionaryFree options;
        // A fixed number of threads: the same run gives the same file on
        // any host.
        if (plan_.videoEncoder == "ffv1") {
            // Version 3 codes slices on several threads.
            av_dict_set(&options.entries, "level", "3", 0);
            av_dict_set(&options.entries, "slices", "4", 0);
            c.thread_count = 4;
            c.gop_size = 70;
        } else if (plan_.videoEncoder == "libx264rgb") {
            // Lossless; a frame that did not change costs a few skipped
            // blocks. One thread: at 640x400 frame threads mostly wait on
            // each other, and on a busy host they take longer and twice the
            // processor time.
            // Key frames of the lossless picture are large; one every ten
            // seconds is a third of the size of x264's usual 250 frames.
            av_dict_set(&options.entries, "qp", "0", 0);
            av_dict_set(&options.entries, "preset", "ultrafast", 0);
            c.thread_count = 1;
            c.gop_size = 700;
        } else if (plan_.videoEncoder == "libx264") {
            // Sharp edges of big pixels need a low constant rate factor; a
            // key frame every ten seconds keeps seeking quick. The fastest
            // preset (no deblocking, which suits the edges) keeps a capture
            // well ahead of real time; the next one costs a third more
            // time for a third less size.
            av_dict_set(&options.entries, "crf", "18", 0);
            av_dict_set(&options.entries, "preset", "ultrafast", 0);
            av_dict_set(&options.entries, "tune", "animation", 0);
            c.gop_size = 700;
            c.thread_count = 8;
        }
        Check(avcodec_open2(video_.get(), codec, &options.entries), "video encoder " + plan_.videoEncoder);
        videoStream_ = avformat_new_stream(format_, nullptr);
        if (!videoStream_) throw std::bad_alloc();
        Check(avcodec_parameters_from_context(videoStream_->codecpar, video_.get()), "video stream");
        videoStream_->time_base = kLineTime;
        videoStream_->avg_frame_rate = kFrameRate;
        videoStream_->r_frame_rate = kFrameRate;
        videoStream_->sample_aspect_ratio = plan_.aspect;

        picture_.reset(av_frame_alloc());
        if (!picture_) throw std::bad_alloc();
        picture_->format = format;
        picture_->width = plan_.width;
        picture_->height = plan_.height;
        Check(av_frame_get_buffer(picture_.get(), 0), "video frame");
        layout_ = PackedLayoutOf(format);
        if (!layout_) {
            rgb_.resize(static_cast<size_t>(plan_.width) * plan_.height * 3);
            scaler_.reset(sws_getContext(plan_.width, plan_.height, AV_PIX_FMT_RGB24, plan_.width,
                                         plan_.height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!scaler_)
                throw std::runtime_error("no conversion from RGB to " +
                                         std::string(av_get_pix_fmt_name(format)));
        }
    }

    void openAudio() {
        const AVCodec* codec = avcodec_find_encoder_by_name(plan_.audioEncoder.c_str());
        audioCodec_ = codec;
        audio_.reset(avcodec_alloc_context3(codec));
        if (!audio_) throw std::bad_alloc();
        AVCodecContext& c = *audio_;
        c.sample_fmt = *SampleFormat(*codec);
        c.sample_rate = rate_;
        av_channel_layout_default(&c.ch_layout, 2);
        c.time_base = {1, rate_};
        c.flags |= AV_CODEC_FLAG_BITEXACT;
        if (plan_.audioEncoder == "aac") c.bit_rate = 192000;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(audio_.get(), codec, nullptr), "audio encoder " + plan_.audioEncoder);
        audioStream_ = avformat_new_stream(format_, nullptr);
        if (!audioStream_) throw std::bad_alloc();
        Check(avcodec_parameters_from_context(audioStream_->codecpar, audio_.get()), "audio stream");
        audioStream_->time_base = c.time_base;
        sound_.reset(av_frame_alloc());
        if (!sound_) throw std::bad_alloc();
    }

    // Frames of sound per encoder call.
    size_t audioChunk() const {
        return audio_->frame_size > 0 ? static_cast<size_t>(audio_->frame_size) : 4096;
    }

    void convert(const FrameImage& picture) {
        if (picture.width <= 0 || picture.height <= 0 ||
            picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3)
            throw std::runtime_error("a frame of the VGA has no pixels");
        if (picture.width != sourceWidth_ || picture.height != sourceHeight_) {
            columns_ = NearestMap(picture.width, plan_.width);
            rows_ = NearestMap(picture.height, plan_.height);
            sourceWidth_ = picture.width;
            sourceHeight_ = picture.height;
        }
        // The encoder may still hold the last picture; it then gets a new one.
        Check(av_frame_make_writable(picture_.get()), "video frame");
        if (layout_) {
            ScaleInto(picture, picture_->data[0], picture_->linesize[0], plan_.width, plan_.height, *layout_,
                      columns_, rows_);
            return;
        }
        static constexpr PackedLayout kRgb = {AV_PIX_FMT_RGB24, 0, 1, 2, 3};
        ScaleInto(picture, rgb_.data(), plan_.width * 3, plan_.width, plan_.height, kRgb, columns_, rows_);
        const uint8_t* planes[1] = {rgb_.data()};
        const int strides[1] = {plan_.width * 3};
        sws_scale(scaler_.get(), planes, strides, 0, plan_.height, picture_->data, picture_->linesize);
    }

    void encodeAudio(const int16_t* stereo, size_t frames) {
        AVFrame& f = *sound_;
        av_frame_unref(&f);
        f.format = audio_->sample_fmt;
        f.sample_rate = rate_;
        Check(av_channel_layout_copy(&f.ch_layout, &audio_->ch_layout), "audio frame");
        f.nb_samples = static_cast<int>(frames);
        Check(av_frame_get_buffer(&f, 0), "audio frame");
        switch (audio_->sample_fmt) {
            case AV_SAMPLE_FMT_S16:
                std::memcpy(f.data[0], stereo, frames * 2 * sizeof(int16_t));
                break;
            case AV_SAMPLE_FMT_S16P:
                for (size_t i = 0; i < frames; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        reinterpret_cast<int16_t*>(f.data[ch])[i] = stereo[2 * i + ch];
                break;
            case AV_SAMPLE_FMT_FLT:
                for (size_t i = 0; i < frames * 2; ++i)
                    reinterpret_cast<float*>(f.data[0])[i] = static_cast<float>(stereo[i]) / 32768.0f;
                break;
            default:  // AV_SAMPLE_FMT_FLTP
                for (size_t i = 0; i < frames; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        reinterpret_cast<float*>(f.data[ch])[i] =
                            static_cast<float>(stereo[2 * i + ch]) / 32768.0f;
                break;
        }
        f.pts = samplesSent_;
        samplesSent_ += static_cast<int64_t>(frames);
        Check(avcodec_send_frame(audio_.get(), &f), "audio encoder " + plan_.audioEncoder);
        drain(audio_.get(), audioStream_);
    }

    // Everything the encoder has ready goes into the file.
    void drain(AVCodecContext* encoder, AVStream* stream) {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            Check(got, "encoder");
            // Each picture lasts until the next retrace.
            if (encoder == video_.get() && packet_->duration == 0) packet_->duration = kFrameLines;
            av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            Check(av_interleaved_write_frame(format_, packet_.get()), "cannot write " + target_.string());
        }
    }

    // Releases everything; an unfinished file is removed.
    void close() {
        if (format_) {
            if (format_->pb) avio_closep(&format_->pb);
            avformat_free_context(format_);
            format_ = nullptr;
        }
        video_.reset();
        audio_.reset();
        scaler_.reset();
        if (unnamed_ >= 0) {
            ::close(unnamed_);
            unnamed_ = -1;
        } else if (!completed_ && !temporary_.empty() && !direct_) {
            std::error_code error;
            fs::remove(temporary_, error);
        }
        temporary_.clear();
    }

    fs::path target_;
    fs::path temporary_;
    bool direct_ = false;  // written to the target itself (see WrittenDirectly)
    int unnamed_ = -1;     // the unnamed file written, when there is one (OpenUnnamed)
    int rate_;
    Plan plan_;
    AVFormatContext* format_ = nullptr;
    CodecContext video_;
    CodecContext audio_;
    const AVCodec* audioCodec_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    Picture picture_;
    Picture sound_;
    Packet packet_;
    Scaler scaler_;
    const PackedLayout* layout_ = nullptr;
    std::vector<uint8_t> rgb_;  // the scaled picture before swscale
    std::vector<int> columns_, rows_;
    int sourceWidth_ = 0, sourceHeight_ = 0;
    std::vector<int16_t> pending_;  // sound not yet a whole encoder frame
    int64_t samplesSent_ = 0;
    bool completed_ = false;  // the file has its name

    // The caller's side.
    std::shared_ptr<const FrameImage> last_;  // the picture converted last
    int64_t lastPts_ = 0;
    uint64_t framesWritten_ = 0;
    uint64_t framesConverted_ = 0;
    bool handedOver_ = false;  // finish() was called

    // Between the two.
    mutable std::mutex mutex_;
    std::condition_variable ready_;  // an item waits
    std::condition_variable space_;  // the queue has room
    std::deque<Item> queue_;
    bool abort_ = false;  // the writer goes away unfinished
    std::atomic<bool> failed_ = false;
    std::string failure_;
    std::thread worker_;
};

VideoWriter::VideoWriter(const fs::path& file, const VideoSettings& settings)
    : impl_(std::make_unique<Impl>(file, settings)) {}
VideoWriter::~VideoWriter() = default;

void VideoWriter::frame(const FrameImage& picture, Nanos scannedAt) {
    impl_->frame(picture, scannedAt);
}
void VideoWriter::audio(const int16_t* stereo, size_t frames) {
    impl_->audio(stereo, frames);
}
void VideoWriter::finish() {
    impl_->finish();
}
std::string VideoWriter::failure() const {
    return impl_->failure();
}

uint64_t VideoWriter::framesWritten() const {
    return impl_->framesWritten();
}
uint64_t VideoWriter::framesConverted() const {
    return impl_->framesConverted();
}
const fs::path& VideoWriter::file() const {
    return impl_->file();
}

}  // namespace frost::host
