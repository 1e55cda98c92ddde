// Firmware update: the capture of standard output that carries the
// library's progress lines, and Card::update_firmware.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "card_state.h"
#include "layer.h"

namespace xelpxi {

// ---------------------------------------------------------------------------
// Standard output, line by line

struct XELPXI_INTERNAL StdoutLines::Impl {
    std::function<void(const std::string &)> on_line;
    int saved = -1;  // the standard output before the capture
    int reader = -1;
    std::thread thread;

    void read_lines() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                on_line(line);
            }
        }
        if (!pending.empty()) on_line(pending);
    }
};

StdoutLines::StdoutLines(std::function<void(const std::string &line)> on_line) : impl_(std::make_unique<Impl>()) {
    impl_->on_line = std::move(on_line);
    int pipe_ends[2];
    std::fflush(stdout);
    if (::pipe(pipe_ends) != 0) throw Error(std::string("capture of standard output: ") + std::strerror(errno));
    impl_->saved = ::dup(STDOUT_FILENO);
    if (impl_->saved < 0) {
        const int error = errno;
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        throw Error(std::string("capture of standard output: ") + std::strerror(error));
    }
    ::fcntl(impl_->saved, F_SETFD, FD_CLOEXEC);
    ::fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[1]);
    impl_->reader = pipe_ends[0];
    impl_->thread = std::thread([impl = impl_.get()] { impl->read_lines(); });
}

StdoutLines::~StdoutLines() {
    std::fflush(stdout);
    ::dup2(impl_->saved, STDOUT_FILENO);  // closes the pipe's last write end: the reader ends
    impl_->thread.join();
    ::close(impl_->reader);
    ::close(impl_->saved);
}

void StdoutLines::write_original(std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(impl_->saved, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// ---------------------------------------------------------------------------
// The update

namespace {

// The library writes its progress lines to the process's standard output,
// without the card's name: one update at a time has the capture, so each
// update's lines reach its own progress.
std::mutex &update_capture() {
    static std::mutex capture;
    return capture;
}

}  // namespace

long long Card::update_firmware(const std::string &image_path, std::function<void(const UpdateProgress &)> progress) {
    State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    std::lock_guard<std::mutex> one_update(update_capture());
    s.require_open();
    s.require_not_scanning("update_firmware");
    // The card is this program's while its update runs: other programs get
    // "reserved" instead of waiting the update out on the card's lock.
    bool reserved_here = false;
    {
        MachineLock machine(s);
        s.require_unreserved("update of " + s.resource);
        if (!s.record.reservation) {
            s.record.reservation = s.me();
            s.commit();
            reserved_here = true;
        }
    }
    struct EndReservation {
        Card::State &s;
        bool active;
        ~EndReservation() {
            if (!active) return;
            try {
                MachineLock machine(s);
                if (s.record.reservation && detail::same_process(*s.record.reservation, s.me())) {
                    s.record.reservation.reset();
                    s.commit();
                }
            } catch (const Error &) {
                // The reservation ends with the process at the latest.
            }
        }
    } end_reservation{s, reserved_here};
    struct stat file {};
    UpdateProgress parsed(::stat(image_path.c_str(), &file) == 0 ? static_cast<long long>(file.st_size) : -1);
    int status = 0;
    // The first exception of progress: no further calls; thrown once the
    // update (which cannot be stopped) is over.
    std::exception_ptr thrown;
    {
        StdoutLines *capture = nullptr;
        std::mutex output;  // the capture's first line may come before capture is set
        std::unique_lock<std::mutex> starting(output);
        StdoutLines lines([&](const std::string &line) {
            std::lock_guard<std::mutex> ready(output);
            if (parsed.feed(line)) {
                if (progress && !thrown) {
                    try {
                        progress(parsed);
                    } catch (...) {
                        thrown = std::current_exception();
                    }
                }
            } else {
                capture->write_original(line + "\n");
            }
        });
        capture = &lines;
        starting.unlock();
        status = XEL_OnlineUpdate(s.handle, image_path.c_str());
    }
    check(status, "update of " + s.resource + " from " + image_path);
    if (thrown) std::rethrow_exception(thrown);
    return status;
}

}  // namespace xelpxi
