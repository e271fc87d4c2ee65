/*
 * Makes films through function pointers into a video library loaded at first use, and prints a
 * progress line on a terminal. FilmProblem and the Film constructor test the load error before
 * they call a pointer. The other Film methods call straight through, relying on the constructor
 * having thrown if an entry point was missing. VideoProgress does not touch the library: update
 * feeds it figures and end prints the last of them.
 */
#include "host/harness/film.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "host/film/videoentry.h"
#include "host/harness/hostlibrary.h"

namespace frost::host {

namespace {

// The video library's entry points, found once (host/harness/hostlibrary.h says
// where the library is looked for).
struct VideoLibrary {
    // decltype takes just the type of the declared function, so these fields make no link-time
    // reference to the library.
    decltype(&FrostVideoProblem) problem = nullptr;
    decltype(&FrostVideoOpen) open = nullptr;
    decltype(&FrostVideoFrame) frame = nullptr;
    decltype(&FrostVideoAudio) audio = nullptr;
    decltype(&FrostVideoFinish) finish = nullptr;
    decltype(&FrostVideoFramesWritten) framesWritten = nullptr;
    decltype(&FrostVideoFailure) failure = nullptr;
    decltype(&FrostVideoClose) close = nullptr;
    std::string error;  // why it could not be loaded ("" it was)
};

template <typename F>
void Find(void* handle, const char* name, F& entry, std::string& error) {
    entry = reinterpret_cast<F>(::dlsym(handle, name));
    // The first missing name is kept; later ones do not overwrite it.
    if (!entry && error.empty()) error = std::string("the video library lacks ") + name;
}

const VideoLibrary& Library() {
    // The static is set up once, even when several threads call, so a failed load is remembered
    // too and not tried again.
    static const VideoLibrary library = [] {
        VideoLibrary l;
        std::string why;
        void* handle = OpenHostLibrary("libfrostvideo.so", why);
        if (!handle) {
            l.error = "cannot load the video library: " + why;
            return l;
        }
        Find(handle, "FrostVideoProblem", l.problem, l.error);
        Find(handle, "FrostVideoOpen", l.open, l.error);
        Find(handle, "FrostVideoFrame", l.frame, l.error);
        Find(handle, "FrostVideoAudio", l.audio, l.error);
        Find(handle, "FrostVideoFinish", l.finish, l.error);
        Find(handle, "FrostVideoFramesWritten", l.framesWritten, l.error);
        Find(handle, "FrostVideoFailure", l.failure, l.error);
        Find(handle, "FrostVideoClose", l.close, l.error);
        return l;
    }();
    return library;
}

}  // namespace

std::string FilmProblem(const std::filesystem::path& file, const VideoSettings& settings) {
    const VideoLibrary& library = Library();
    if (!library.error.empty()) return library.error;
    std::string problem;
    library.problem(file.c_str(), &settings, &problem);
    return problem;
}

Film::Film(const std::filesystem::path& file, const VideoSettings& settings) : file_(file) {
    const VideoLibrary& library = Library();
    if (!library.error.empty()) throw std::runtime_error(library.error);
    std::string error;
    writer_ = library.open(file.c_str(), &settings, &error);
    // A throw here leaves no Film, so the destructor does not run and close never gets this null
    // writer.
    if (!writer_) throw std::runtime_error(error);
}

Film::~Film() {
    Library().close(writer_);
}

void Film::frame(const FrameImage& picture, frost::Nanos scannedAt) {
    Library().frame(writer_, &picture, scannedAt);
}

void Film::audio(const int16_t* stereo, size_t frames) {
    Library().audio(writer_, stereo, frames);
}

void Film::finish() {
    std::string error;
    if (!Library().finish(writer_, &error)) throw std::runtime_error(error);
}

std::string Film::failure() const {
    std::string why;
    Library().failure(writer_, &why);
    return why;
}

uint64_t Film::framesWritten() const {
    return Library().framesWritten(writer_);
}

// A null out makes terminal_ false before fileno could be given it.
VideoProgress::VideoProgress(std::FILE* out) : out_(out), terminal_(out && ::isatty(::fileno(out))) {}

VideoProgress::~VideoProgress() {
    end();
}

void VideoProgress::update(Nanos pcTime, uint64_t frames) {
    // Off a terminal shown_ stays false, so end prints nothing either.
    if (!terminal_) return;
    // Stored before the time check, so that end can print figures that arrived within 250 ms of
    // the last redraw.
    pcTime_ = pcTime;
    frames_ = frames;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(250);
    show();
}

void VideoProgress::show() {
    // The carriage return makes each print overwrite the one before; with no newline, the line
    // needs the flush to appear. A pcTime_ of 1500000000 ns shows as 1.5 s.
    std::fprintf(out_, "\rfrostmix: video: %.1f s of PC time, %llu frames",
                 static_cast<double>(pcTime_) / 1e9, static_cast<unsigned long long>(frames_));
    std::fflush(out_);
    shown_ = true;
}

void VideoProgress::end() {
    if (!shown_) return;
    show();  // the last figures
    std::fputc('\n', out_);
    std::fflush(out_);
    // Lets the destructor call end again after an explicit call without printing a second line.
    shown_ = false;
}

}  // namespace frost::host
