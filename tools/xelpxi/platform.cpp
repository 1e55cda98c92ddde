#include "platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace xelcli {

#if defined(_WIN32)
namespace {
int sysDup(int fd) { return _dup(fd); }
int sysDup2(int from, int to) { return _dup2(from, to); }
int sysPipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
long sysRead(int fd, char *buffer, unsigned size) { return _read(fd, buffer, size); }
int sysClose(int fd) { return _close(fd); }
std::FILE *sysFdopen(int fd) { return _fdopen(fd, "w"); }
}  // namespace

void *findSimFunction(const char *name) {
    HMODULE visa = GetModuleHandleA("VISA64.dll");
    if (visa == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(visa, name));
}

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int terminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}
#else
namespace {
int sysDup(int fd) { return dup(fd); }
int sysDup2(int from, int to) { return dup2(from, to); }
int sysPipe(int fds[2]) { return pipe(fds); }
long sysRead(int fd, char *buffer, unsigned size) { return static_cast<long>(read(fd, buffer, size)); }
int sysClose(int fd) { return close(fd); }
std::FILE *sysFdopen(int fd) { return fdopen(fd, "w"); }
}  // namespace

void *findSimFunction(const char *name) { return dlsym(RTLD_DEFAULT, name); }

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int terminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
#endif

bool captureStdout(const std::function<void()> &work,
                   const std::function<void(std::FILE *out, const std::string &line)> &onLine,
                   const std::function<void(std::FILE *out)> &onTick) {
    std::fflush(stdout);
    const int stdoutFd = 1;
    int saved = sysDup(stdoutFd);
    if (saved < 0) return false;
    int fds[2];
    if (sysPipe(fds) != 0) {
        sysClose(saved);
        return false;
    }
    int ownFd = sysDup(saved);
    std::FILE *out = ownFd < 0 ? nullptr : sysFdopen(ownFd);
    if (out == nullptr || sysDup2(fds[1], stdoutFd) < 0) {
        if (out != nullptr) std::fclose(out);
        sysClose(fds[0]);
        sysClose(fds[1]);
        sysClose(saved);
        return false;
    }
    sysClose(fds[1]);  // standard output now holds the pipe's only write end

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> lines;
    bool finished = false;

    std::thread worker([&] {
        work();
        std::fflush(stdout);
        sysDup2(saved, stdoutFd);  // closes the pipe's write end: the reader sees its end
    });
    std::thread reader([&] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            long n = sysRead(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex);
            for (long i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines.push_back(pending);
                    pending.clear();
                } else {
                    pending += buffer[i];
                }
            }
            wake.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (!pending.empty()) lines.push_back(pending);
        finished = true;
        wake.notify_one();
    });

    for (;;) {
        std::deque<std::string> batch;
        bool done;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return finished || !lines.empty(); });
            batch.swap(lines);
            done = finished;
        }
        for (const std::string &line : batch) onLine(out, line);
        onTick(out);
        std::fflush(out);
        if (done) break;
    }
    worker.join();
    reader.join();
    sysClose(fds[0]);
    sysClose(saved);
    std::fclose(out);
    return true;
}

}  // namespace xelcli
