/*
 * Wraps the terminal queries and the capture of standard output, with a Windows and a POSIX
 * version of the small system calls. captureStdout runs the work on a second thread while the
 * calling thread draws. The capture's callback and the worker hand lines and the end of the work
 * to that thread through one mutex, a condition variable and a queue.
 */
#include "platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "xelpxi/xelpxi.hpp"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace xelcli {

#if defined(_WIN32)
namespace {
int sysDup(int fd) { return _dup(fd); }
int sysClose(int fd) { return _close(fd); }
std::FILE *sysFdopen(int fd) { return _fdopen(fd, "w"); }
}  // namespace

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int terminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // Both edges belong to the window: Left 0 and Right 119 make 120 columns.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}
#else
namespace {
int sysDup(int fd) { return dup(fd); }
int sysClose(int fd) { return close(fd); }
std::FILE *sysFdopen(int fd) { return fdopen(fd, "w"); }
}  // namespace

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int terminalWidth() {
    winsize size{};
    // A terminal may answer with 0 columns when its size is unknown, so that too falls back to 80.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
#endif

bool captureStdout(const std::function<void()> &work,
                   const std::function<void(std::FILE *out, const std::string &line)> &onLine,
                   const std::function<void(std::FILE *out)> &onTick) {
    // Text still in stdio's buffer has to go out before the redirection, or it would come back as
    // a captured line.
    std::fflush(stdout);
    const int ownFd = sysDup(1);  // the original standard output, for the caller's drawing
    std::FILE *out = ownFd < 0 ? nullptr : sysFdopen(ownFd);
    if (out == nullptr) {
        // When sysFdopen fails the descriptor is still ours to close; once it succeeds,
        // fclose(out) closes both.
        if (ownFd >= 0) sysClose(ownFd);
        return false;
    }
    // Declared outside the try block so that they outlive the capture, whose callback still uses
    // them while it ends.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> lines;
    bool finished = false;
    try {
        // The signal layer's capture: standard output goes to its reader
        // thread, line by line, until it ends.
        xelpxi::StdoutLines capture([&](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
            wake.notify_one();
        });
        std::thread worker([&] {
            work();
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            wake.notify_one();
        });
        for (bool done = false; !done;) {
            std::deque<std::string> batch;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Waking after 200 ms without a line keeps onTick going while the work is silent.
                wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return finished || !lines.empty(); });
                // Swapping under the lock lets the callbacks run without it, so slow drawing does
                // not hold up the capture's callback. finished is read under the same lock; lines
                // that arrive later stay in the queue for the loop after the try block.
                batch.swap(lines);
                done = finished;
            }
            for (const std::string &line : batch) onLine(out, line);
            onTick(out);
            std::fflush(out);
        }
        worker.join();
    } catch (const xelpxi::Error &) {
        std::fclose(out);
        return false;
    }
    // The lines the capture handed over as it ended.
    for (const std::string &line : lines) onLine(out, line);
    // No lock is needed here: the worker is joined and the capture is gone.
    if (!lines.empty()) onTick(out);
    std::fclose(out);
    return true;
}

}  // namespace xelcli
