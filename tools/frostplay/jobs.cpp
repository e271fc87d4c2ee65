#include "tools/frostplay/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/frostplay/playrun.h"

namespace frostplay {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How one file ended, as the worker that played it tells: the summary line,
// the report entry and what the exit code needs.
struct Done {
    std::string line;
    json entry;
    bool fine = false;  // played, or left out because its outputs exist
    int stopCode = 0;
    bool quit = false;
};

json DoneJson(const FileOutcome& outcome, const PlayOptions& options) {
    return {{"line", OutcomeLine(outcome, options)},
            {"entry", ReportEntry(outcome, options)},
            {"fine", outcome.played},
            {"stopCode", outcome.stopCode},
            {"quit", outcome.quit}};
}

Done DoneOf(const json& message) {
    return {message.at("line").get<std::string>(), message.at("entry"), message.at("fine").get<bool>(),
            message.at("stopCode").get<int>(), message.at("quit").get<bool>()};
}

// A file whose worker ended without telling how the file went.
Done Lost(const fs::path& file, int status, const PlayOptions& options) {
    FileOutcome outcome;
    outcome.file = file;
    if (WIFSIGNALED(status))
        outcome.message = "the worker process playing it was ended by signal " +
                          std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    else
        outcome.message = "the worker process playing it ended with exit code " +
                          std::to_string(WEXITSTATUS(status)) + " and said nothing";
    return DoneOf(DoneJson(outcome, options));
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The outputs whose presence says a file is done: its WAV and its film.
std::vector<fs::path> DoneOutputs(const PlayOptions& options, const std::string& name) {
    std::vector<fs::path> outputs;
    const size_t count = options.files.size();
    if (options.wav && *options.wav != "-") outputs.push_back(OutputFor(*options.wav, name, count, ".wav"));
    if (options.video)
        outputs.push_back(
            OutputFor(*options.video, name, count, options.video->extension().string().c_str()));
    return outputs;
}

std::optional<Done> Skipped(const PlayOptions& options, const fs::path& file, const std::string& name) {
    const std::vector<fs::path> outputs = DoneOutputs(options, name);
    std::error_code error;
    for (const fs::path& output : outputs)
        if (!fs::exists(output, error)) return std::nullopt;
    FileOutcome outcome;
    outcome.file = file;
    outcome.message = "not played: " + outputs.front().string() + " exists (--skip-existing)";
    if (options.wav && *options.wav != "-") outcome.wav = outputs.front().string();
    if (options.video) outcome.video = outputs.back().string();
    Done done{options.quiet ? "" : "frostplay: " + file.string() + ": " + outcome.message,
              ReportEntry(outcome, options), true, 0, false};
    done.entry["skipped"] = true;
    return done;
}

// The child's side: plays one file and writes how it went to `fd` as one
// JSON line. Never returns.
[[noreturn]] void Work(const PlayOptions& parentOptions, size_t index, const std::string& name, int fd,
                       const sigset_t& unblocked, pid_t parent) {
    // A worker outlives no frostplay: if the parent dies, the file stops
    // as at an interrupt.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    PlayOptions options = parentOptions;
    options.progress = false;
    json message;
    try {
        Player player(options, nullptr);
        // The stop signals are noted from here on; one that came before
        // waited, blocked, and is noted now.
        const PlayStopSignals signals;
        ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        FileOutcome outcome = player.playOne(options.files[index], name);
        message = DoneJson(outcome, options);
    } catch (const std::exception& e) {
        FileOutcome outcome;
        outcome.file = options.files[index];
        outcome.message = e.what();
        message = DoneJson(outcome, options);
    }
    std::fflush(nullptr);
    const bool told = WriteAll(fd, message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    ::_exit(told ? 0 : 1);
}

// The parent's view of one worker.
struct Worker {
    pid_t pid = 0;
    size_t index = 0;
    std::string received;
};

class Pool {
  public:
    explicit Pool(const PlayOptions& options)
        : options_(options), names_(OutputNames(options.files)), results_(options.files.size()) {}

    int run() {
        const size_t count = options_.files.size();
        std::deque<size_t> todo;
        for (size_t i = 0; i < count; ++i) {
            if (options_.skipExisting) results_[i] = Skipped(options_, options_.files[i], names_[i]);
            if (!results_[i]) todo.push_back(i);
        }
        size_t jobs =
            options_.jobs == 0 ? static_cast<size_t>(CoresAvailable()) : static_cast<size_t>(options_.jobs);
        jobs = std::max<size_t>(1, std::min(jobs, todo.size()));

        // The stop signals wait, blocked, until the loop reads them; the
        // workers unblock them once they note them.
        sigset_t stops, before;
        sigemptyset(&stops);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
        ::sigprocmask(SIG_BLOCK, &stops, &before);
        signals_ = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");

        while (!workers_.empty() || (!todo.empty() && !stopping())) {
            while (workers_.size() < jobs && !todo.empty() && !stopping()) {
                start(todo.front(), before);
                todo.pop_front();
            }
            wait();
            tell();
        }
        tell();
        // The files that ended after a gap (a file never started once the
        // run stopped) are told too, still in order.
        for (; told_ < count; ++told_) say(told_);
        clearProgress();
        ::close(signals_);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);

        json entries = json::array();
        bool allFine = true;
        int stopCode = 0;
        for (const std::optional<Done>& done : results_) {
            if (!done) continue;
            entries.push_back(done->entry);
            if (!done->fine) allFine = false;
            if (done->stopCode != 0) stopCode = done->stopCode;
        }
        if (signal_ != 0) stopCode = 128 + signal_;
        return WritePlayReport(options_, entries, stopCode != 0 ? stopCode : (allFine ? 0 : 1));
    }

  private:
    bool stopping() const { return signal_ != 0 || quit_; }

    void start(size_t index, const sigset_t& unblocked) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        const pid_t parent = ::getpid();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            ::close(ends[0]);
            ::close(ends[1]);
            throw std::system_error(error, std::generic_category(), "fork");
        }
        if (pid == 0) {
            ::close(ends[0]);
            ::close(signals_);
            for (const auto& [fd, worker] : workers_) ::close(fd);
            Work(options_, index, names_[index], ends[1], unblocked, parent);
        }
        ::close(ends[1]);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        workers_[ends[0]] = Worker{pid, index, {}};
        showProgress();
    }

    // Waits for a stop signal or a worker's words, and takes them.
    void wait() {
        std::vector<pollfd> fds{{signals_, POLLIN, 0}};
        for (const auto& [fd, worker] : workers_) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) return;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (signal_ == 0) signal_ = static_cast<int>(info.ssi_signo);
                for (const auto& [fd, worker] : workers_) ::kill(worker.pid, SIGTERM);
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) take(fds[i].fd);
    }

    void take(int fd) {
        Worker& worker = workers_.at(fd);
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n > 0) {
                worker.received.append(block, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR)) continue;
            if (n < 0 && errno == EAGAIN) return;
            break;  // the end: the worker has said all it will
        }
        ::close(fd);
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        const size_t index = worker.index;
        const std::string received = std::move(worker.received);
        workers_.erase(fd);
        std::optional<Done> done;
        try {
            if (!received.empty()) done = DoneOf(json::parse(received));
        } catch (const json::exception&) {
        }
        // A worker stopped before it began says nothing: its file never
        // started, as the files after a stopped one in a run of one file
        // after another.
        if (!done && !(signal_ != 0 && WIFSIGNALED(status)))
            done = Lost(options_.files[index], status, options_);
        if (done && done->quit) quit_ = true;
        results_[index] = std::move(done);
        finished_++;
        showProgress();
    }

    // Tells the files that have ended, in order, up to the first still
    // playing (or not yet started).
    void tell() {
        while (told_ < results_.size() && results_[told_]) say(told_++);
    }
    void say(size_t index) {
        if (!results_[index] || results_[index]->line.empty()) return;
        clearProgress();
        std::fprintf(stderr, "%s\n", results_[index]->line.c_str());
        showProgress();
    }

    // On a terminal: how many files have ended, and how many play.
    void showProgress() {
        if (options_.quiet || !::isatty(STDERR_FILENO)) return;
        std::fprintf(stderr, "\r\033[Kfrostplay: %zu of %zu files played, %zu playing", finished_,
                     results_.size(), workers_.size());
        std::fflush(stderr);
        shown_ = true;
    }
    void clearProgress() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

    const PlayOptions& options_;
    const std::vector<std::string> names_;
    std::vector<std::optional<Done>> results_;
    std::map<int, Worker> workers_;  // by the read end of its pipe
    int signals_ = -1;
    int signal_ = 0;  // the stop signal frostplay got (0 none)
    bool quit_ = false;
    size_t told_ = 0;
    size_t finished_ = 0;
    bool shown_ = false;
};

}  // namespace

int CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int RunJobs(const PlayOptions& options) {
    Pool pool(options);
    return pool.run();
}

}  // namespace frostplay
