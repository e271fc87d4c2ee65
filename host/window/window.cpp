#include "host/window/window.h"

#include <SDL2/SDL.h>
#ifdef FROST_WITH_X11
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/harness/png.h"
#include "host/window/sdlkeys.h"

namespace frost::host {

namespace {

constexpr int kBoxWidth = 320;  // the 4:3 picture box at scale 1
constexpr int kBoxHeight = 240;
constexpr auto kPumpInterval = std::chrono::milliseconds(4);
// How far the PC may run ahead of the wall clock: one buffer of the card
// plus this (the stream lags the clock by up to 14 ms, and the ring must
// hold the card's next buffer when it asks).
constexpr Nanos kLeadMargin = 20'000'000;
// Never more than this ahead of the sound the card has taken.
constexpr Nanos kCardLimit = 50'000'000;
// Without sound: how far ahead of the wall clock.
constexpr Nanos kWallLead = 2'000'000;
// Fill-level steering: each 10 ms of fill above the target slows the
// sound by 4 %, within +-12 %.
constexpr double kSteerPerSecond = 4.0;
constexpr double kSteerLimit = 0.12;

int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Room a window manager's frame takes around the window: a title bar and
// borders.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 64;

int DefaultScale() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 2;
    const int fit = std::min((usable.w - kFrameWidth) / kBoxWidth, (usable.h - kFrameHeight) / kBoxHeight);
    return std::max(2, fit);
}

// The scale asked for, or the largest that fits the screen (at least 1)
// when the asked one does not, with a warning.
int FittingScale(int asked) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return asked;
    const int fit = std::max(1, std::min(usable.w / kBoxWidth, usable.h / kBoxHeight));
    if (asked <= fit) return asked;
    std::fprintf(
        stderr, "frostmix: --scale %d makes a %dx%d window, larger than the %dx%d screen; using --scale %d\n",
        asked, kBoxWidth * asked, kBoxHeight * asked, usable.w, usable.h, fit);
    return fit;
}

// Whether the renderer draws through an OpenGL that is itself software
// (Mesa's llvmpipe or softpipe, as on a machine without a GPU or under Xvfb).
bool DrawsThroughSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
    if (!name) return false;
    const std::string renderer_name = name;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (renderer_name.find(soft) != std::string::npos) return true;
    return false;
}

// SDL's first choice of renderer, unless that is OpenGL rendered in
// software: then SDL's own software renderer drawing straight into the
// window's shared-memory image costs a third of the CPU (measured under
// Xvfb: 5 % of a core against 15 %). A renderer the user names through
// SDL_RENDER_DRIVER is always taken.
SDL_Renderer* CreateRenderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    const char* asked = SDL_getenv("SDL_RENDER_DRIVER");
    if (!renderer || (asked && *asked) || !DrawsThroughSoftwareGl(renderer)) return renderer;
    SDL_DestroyRenderer(renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return renderer ? renderer : SDL_CreateRenderer(window, -1, 0);
}

#ifdef FROST_WITH_X11
// The X window behind an SDL window (null display when not on X11).
struct XWindowOf {
    explicit XWindowOf(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
            display = info.info.x11.display;
            id = info.info.x11.window;
        }
    }
    Display* display = nullptr;
    ::Window id = 0;
};

// Whether a window manager runs (it names itself on the root window).
bool HasWindowManager(const XWindowOf& x) {
    const Atom check = XInternAtom(x.display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(x.display, DefaultRootWindow(x.display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return status == Success && type == XA_WINDOW && count == 1;
}
#endif

// Standard error set aside while SDL tries the display or the sound card:
// the libraries behind it (Xlib, ALSA) print their complaints there
// themselves, and a failure is to be told in one line.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        if (file_) saved_ = ::dup(STDERR_FILENO);
        if (saved_ >= 0 && ::dup2(::fileno(file_.get()), STDERR_FILENO) < 0) {
            ::close(saved_);
            saved_ = -1;
        }
    }
    ~StderrCapture() { release(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Gives standard error back; returns what was written meanwhile.
    std::string release() {
        if (saved_ < 0) return {};
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        std::string text;
        std::rewind(file_.get());
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0;) text.append(buffer, n);
        return text;
    }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    int saved_ = -1;
};

// SDL's reason for a failure, with the first line the libraries printed.
std::string Reason(const std::string& sdl, const std::string& printed) {
    size_t start = printed.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return sdl;
    const size_t end = printed.find_first_of("\r\n", start);
    return sdl + ": " + printed.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Video drivers that show a window a person can see.
bool ShowsAWindow(const char* driver) {
    return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

}  // namespace

Window::Window(const WindowSettings& settings, void (*stopIfSignalled)())
    : stopIfSignalled_(stopIfSignalled), rate_(settings.rate) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        throw NoDisplay("no display (DISPLAY and WAYLAND_DISPLAY are unset); run with --headless");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the window systems the variables name are tried (SDL_VIDEODRIVER,
    // when set, still wins over this hint).
    const bool hasX11 = x11 && *x11;
    const bool hasWayland = wayland && *wayland;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, hasX11 && hasWayland ? "x11,wayland" : hasX11 ? "x11" : "wayland");
    const std::string where =
        hasX11 ? std::string("DISPLAY=") + x11 : std::string("WAYLAND_DISPLAY=") + wayland;
    StderrCapture probe;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        throw NoDisplay("cannot open a window at " + where + " (" + Reason(SDL_GetError(), probe.release()) +
                        "); run with --headless");
    // Where the display variable names no server, SDL falls back to a
    // driver that shows nothing (offscreen, KMS): that is no window. A
    // driver the user asked for by SDL_VIDEODRIVER is taken as it is.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (!ShowsAWindow(driver) && (!asked || !*asked)) {
        const std::string fallback =
            std::string("SDL fell back to its '") + (driver ? driver : "none") + "' video driver";
        SDL_Quit();
        throw NoDisplay("cannot open a window: no display server answers at " + where + " (" +
                        Reason(fallback, probe.release()) + "); run with --headless");
    }
    // The display took us: whatever was printed on the way may be seen.
    std::fputs(probe.release().c_str(), stderr);

    const int scale = settings.scale > 0 ? FittingScale(settings.scale) : DefaultScale();
    fullscreen_ = settings.fullscreen;
    window_ = SDL_CreateWindow("frostmix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kBoxWidth * scale,
                               kBoxHeight * scale,
                               SDL_WINDOW_RESIZABLE | (fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (window_) renderer_ = CreateRenderer(window_);
    if (!renderer_) {
        const std::string error = SDL_GetError();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        throw NoDisplay("cannot open a window (" + error + "); run with --headless");
    }
#ifdef FROST_WITH_X11
    const XWindowOf x(window_);
    alone_ = x.display && !HasWindowManager(x);
#endif
    windowedWidth_ = kBoxWidth * scale;
    windowedHeight_ = kBoxHeight * scale;
    if (fullscreen_) matchWindowSize();
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);

    // Sound: the host stream's rate, 16-bit stereo; SDL converts for the
    // card if it must.
    StderrCapture tryingSound;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = rate_;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(std::max(256, rate_ / 100));  // about 10 ms
        want.callback = &Window::AudioCallback;
        want.userdata = this;
        audioDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (audioDevice_ != 0) {
            const Nanos buffer = static_cast<Nanos>(have.samples) * kNanosPerSecond / rate_;
            lead_ = buffer + kLeadMargin;
            cardLimit_ = std::max(kCardLimit, lead_ + 10'000'000);
            fillTarget_ = static_cast<double>(lead_) / 2e9;
            fillAverage_ = fillTarget_;
        }
    }
    const std::string printed = tryingSound.release();
    if (audioDevice_ == 0) {
        std::fprintf(stderr,
                     "frostmix: no sound device (%s); the window runs silent, paced by the wall clock\n",
                     Reason(SDL_GetError(), printed).c_str());
    } else {
        std::fputs(printed.c_str(), stderr);
        int error = 0;
        resampler_ = speex_resampler_init(2, static_cast<spx_uint32_t>(rate_),
                                          static_cast<spx_uint32_t>(rate_), 4, &error);
        resamplerOut_ = static_cast<uint32_t>(rate_);
        resampled_.resize(2 * 1024);
    }
}

Window::~Window() {
    if (audioDevice_ != 0) SDL_CloseAudioDevice(audioDevice_);
    if (resampler_) speex_resampler_destroy(resampler_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

void Window::attach(Machine& machine) {
    machine_ = &machine;
    wallStart_ = Clock::now();
    lastPump_ = wallStart_;
    pcStart_ = machine.now();
    if (audioDevice_ != 0) SDL_PauseAudioDevice(audioDevice_, 0);
}

void Window::detach() {
    if (audioDevice_ != 0) SDL_PauseAudioDevice(audioDevice_, 1);
    figures_.wallSeconds = wallSeconds();
    if (audioDevice_ != 0) {
        const int64_t first = firstCallbackNs_.load(std::memory_order_acquire);
        const double elapsed = first < 0 ? 0 : static_cast<double>(SteadyNanos() - first) / 1e9;
        figures_.cardRateHz = elapsed > 0 ? static_cast<double>(requested_.load()) / elapsed : 0;
        figures_.resampledRateHz = resamplerOut_;
    }
    figures_.underrunFrames = underrun_.load();
    machine_ = nullptr;
}

nlohmann::json Window::reportFacts() const {
    return {{"sound_device", audioDevice_ != 0},
            {"card_rate_hz", figures_.cardRateHz},
            {"resampled_rate_hz", figures_.resampledRateHz},
            {"underrun_frames", figures_.underrunFrames},
            {"wall_seconds", figures_.wallSeconds},
            {"pc_minus_wall_ms", {{"min", figures_.minLeadMs}, {"max", figures_.maxLeadMs}}},
            {"pc_minus_wall_after_1s_ms",
             {{"min", figures_.settledMinLeadMs}, {"max", figures_.settledMaxLeadMs}}}};
}

double Window::wallSeconds() const {
    return std::chrono::duration<double>(Clock::now() - wallStart_).count();
}

// ---------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------

void Window::AudioCallback(void* self, uint8_t* stream, int bytes) {
    auto& w = *static_cast<Window*>(self);
    const size_t frames = static_cast<size_t>(bytes) / 4;
    if (w.firstCallbackNs_.load(std::memory_order_relaxed) < 0) {
        w.firstCallbackNs_.store(SteadyNanos(), std::memory_order_release);
    } else {
        w.requested_.fetch_add(frames, std::memory_order_release);
    }
    auto* out = reinterpret_cast<int16_t*>(stream);
    const size_t got = w.ring_.read(out, frames);
    if (got < frames) {
        std::memset(out + 2 * got, 0, (frames - got) * 4);
        w.underrun_.fetch_add(frames - got, std::memory_order_relaxed);
    }
}

void Window::steerRatio() {
    // Fill level of the ring, smoothed over about half a second (one
    // update per block of the host stream, every 10 ms of PC time).
    const double fill = static_cast<double>(ring_.written() - ring_.consumed()) / rate_;
    fillAverage_ += (fill - fillAverage_) * 0.02;
    const double correction =
        std::clamp((fillAverage_ - fillTarget_) * kSteerPerSecond, -kSteerLimit, kSteerLimit);
    // Frames per second the resampler is to make of one PC second.
    const double outRate = rate_ * (1.0 - correction);
    // A new rate makes speexdsp rebuild its filter: only steps of 0.05 %
    // or more are worth it.
    const auto out = static_cast<uint32_t>(std::lround(outRate));
    if (std::abs(static_cast<double>(out) - resamplerOut_) >= rate_ * 0.0005) {
        resamplerOut_ = out;
        speex_resampler_set_rate(resampler_, static_cast<spx_uint32_t>(rate_), out);
    }
}

void Window::audio(const int16_t* stereo, size_t frames) {
    if (audioDevice_ == 0 || frames == 0) return;
    steerRatio();
    while (frames > 0) {
        spx_uint32_t inFrames = static_cast<spx_uint32_t>(std::min<size_t>(frames, 512));
        spx_uint32_t outFrames = static_cast<spx_uint32_t>(resampled_.size() / 2);
        speex_resampler_process_interleaved_int(resampler_, stereo, &inFrames, resampled_.data(), &outFrames);
        if (inFrames == 0 && outFrames == 0) break;
        hostFramesIn_ += inFrames;
        stereo += 2 * inFrames;
        frames -= inFrames;
        // What does not fit is lost; pacing keeps the ring far from full.
        ring_.write(resampled_.data(), outFrames);
    }
}

Nanos Window::consumedPcTime() const {
    // The host stream starts at PC time 0, one frame per 1/rate s; what the
    // card has not taken yet still waits in the ring, at the card's rate.
    const double waiting = static_cast<double>(ring_.written() - ring_.consumed()) / resamplerOut_;
    const double fed = static_cast<double>(hostFramesIn_) / rate_;
    return static_cast<Nanos>((fed - waiting) * 1e9);
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

void Window::pace() {
    if (!machine_) return;
    const auto wall = Clock::now();
    const double leadMs = (static_cast<double>(machine_->now() - pcStart_) / 1e6) -
                          std::chrono::duration<double, std::milli>(wall - wallStart_).count();
    if (!figuresStarted_) {
        figures_.minLeadMs = figures_.maxLeadMs = leadMs;
        figuresStarted_ = true;
    }
    figures_.minLeadMs = std::min(figures_.minLeadMs, leadMs);
    figures_.maxLeadMs = std::max(figures_.maxLeadMs, leadMs);
    if (wall - wallStart_ >= std::chrono::seconds(1)) {
        if (!settledStarted_) {
            figures_.settledMinLeadMs = figures_.settledMaxLeadMs = leadMs;
            settledStarted_ = true;
        }
        figures_.settledMinLeadMs = std::min(figures_.settledMinLeadMs, leadMs);
        figures_.settledMaxLeadMs = std::max(figures_.settledMaxLeadMs, leadMs);
    }

    if (wall - lastPump_ >= kPumpInterval) pumpEvents();
    for (;;) {
        const Nanos wallNow =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wallStart_).count();
        Nanos limit = pcStart_ + wallNow + (audioDevice_ != 0 ? lead_ : kWallLead);
        if (audioDevice_ != 0) limit = std::min(limit, consumedPcTime() + cardLimit_);
        const Nanos ahead = machine_->now() - limit;
        if (ahead <= 0) break;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::clamp<Nanos>(ahead, 200'000, 4'000'000)));
        pumpEvents();
    }
}

// ---------------------------------------------------------------------------
// Events and keys
// ---------------------------------------------------------------------------

void Window::pumpEvents() {
    lastPump_ = Clock::now();
    SDL_Event event;
    stopIfSignalled_();
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                throw StopRun{kExitWindowClosed, "the window was closed"};
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                    throw StopRun{kExitWindowClosed, "the window was closed"};
                dirty_ = true;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                keyEvent(event.key.keysym.scancode, event.type == SDL_KEYDOWN, event.key.repeat != 0,
                         event.key.keysym.mod);
                break;
            default:
                break;
        }
    }
}

void Window::keyEvent(int scancode, bool down, bool repeat, uint16_t modifiers) {
    // The window's own keys act once per press; the PC's keys repeat as a
    // held key does on a PC keyboard.
    const auto key = static_cast<SDL_Scancode>(scancode);
    if (key == SDL_SCANCODE_RETURN && (modifiers & KMOD_ALT)) {
        if (down && !repeat) toggleFullscreen();
        return;
    }
    if (key == SDL_SCANCODE_PRINTSCREEN) {
        if (down && !repeat) saveScreenshot();
        return;
    }
    const std::vector<uint8_t> bytes = PcScanCodes(scancode, down, (modifiers & KMOD_CTRL) != 0);
    if (!bytes.empty()) SendScanCodes(*machine_, bytes);
}

void Window::toggleFullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!fullscreen_ && alone_) {
        // SDL took the screen's size for the window's own: give it back the
        // windowed size.
        SDL_SetWindowSize(window_, windowedWidth_, windowedHeight_);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    matchWindowSize();
    dirty_ = true;
}

void Window::matchWindowSize() {
#ifdef FROST_WITH_X11
    // Without a window manager nobody carries out SDL's fullscreen request:
    // the X window keeps its size while SDL (and its renderer) take it to
    // be the screen's. Make the X window the size SDL believes in, covering
    // the screen from its corner in fullscreen.
    if (!alone_) return;
    const XWindowOf x(window_);
    if (!x.display) return;
    XWindowAttributes real;
    if (!XGetWindowAttributes(x.display, x.id, &real)) return;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    if (real.width == width && real.height == height) return;
    if (fullscreen_) {
        XMoveResizeWindow(x.display, x.id, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else {
        XResizeWindow(x.display, x.id, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    XSync(x.display, False);
#endif
}

void Window::saveScreenshot() {
    const FrameImage frame = CaptureFrame(*machine_);
    // The next number whose file is not there yet: shots of earlier runs
    // in the same folder stay.
    char name[48];
    std::error_code error;
    do {
        std::snprintf(name, sizeof name, "frostmix-%03d.png", ++screenshotNumber_);
    } while (std::filesystem::exists(name, error));
    try {
        WritePng(name, frame.width, frame.height, frame.rgb.data());
        std::fprintf(stderr, "frostmix: saved %s\n", name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frostmix: %s\n", e.what());
    }
}

// ---------------------------------------------------------------------------
// Picture
// ---------------------------------------------------------------------------

void Window::frameShown() {
    present(false);
}

void Window::present(bool force) {
    if (!machine_) return;
    FrameImage frame = CaptureFrame(*machine_);
    if (!force && !dirty_ && frame.width == textureWidth_ && frame.height == textureHeight_ &&
        frame.rgb == shown_)
        return;
    if (!texture_ || frame.width != textureWidth_ || frame.height != textureHeight_) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                     frame.width, frame.height);
        textureWidth_ = frame.width;
        textureHeight_ = frame.height;
        if (!texture_) return;
    }
    SDL_UpdateTexture(texture_, nullptr, frame.rgb.data(), frame.width * 3);
    int outWidth = 0;
    int outHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight);
    // The largest whole scale of the 4:3 box that fits, centred.
    const int scale = std::max(1, std::min(outWidth / kBoxWidth, outHeight / kBoxHeight));
    SDL_Rect box{(outWidth - kBoxWidth * scale) / 2, (outHeight - kBoxHeight * scale) / 2, kBoxWidth * scale,
                 kBoxHeight * scale};
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &box);
    SDL_RenderPresent(renderer_);
    shown_ = std::move(frame.rgb);
    dirty_ = false;
}

}  // namespace frost::host
