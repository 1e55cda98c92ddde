// The watcher of the panel's connections and the workers that serve their
// complete requests.
#include "request_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <stdexcept>

namespace xelpanel {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, and a header
// may hold bytes above 127.
std::string lowerCase(std::string text) {
    for (char &ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Strips blanks at both ends and a carriage return only at the right, since checkFraming splits at
// the line feed and leaves the "\r" on the line: " 12 \r" gives "12". Text of blanks alone gives
// an empty string.
std::string trimmed(const std::string &text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    return text.substr(a, b - a);
}

constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace

// Walks the lines after the request line and returns at the first error, so the two outputs mean
// something only when the status is 0. Without a Content-Length the length stays 0, which makes
// the request complete at the end of its header.
FramingError checkFraming(const std::string &header, std::size_t &contentLength, bool &expectsContinue) {
    contentLength = 0;
    expectsContinue = false;
    int hosts = 0;
    bool haveLength = false;
    std::size_t pos = header.find('\n');  // the request line is httplib's to judge
    while (pos != std::string::npos && pos + 1 < header.size()) {
        const std::size_t start = pos + 1;
        pos = header.find('\n', start);
        const std::string line = header.substr(start, (pos == std::string::npos ? header.size() : pos) - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lowerCase(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "host") {
            if (++hosts > 1) return {400, "the request has more than one Host header"};
        } else if (name == "content-length") {
            // Digits only, so a sign or a list such as "5, 5" is refused. At most 18 digits keep
            // std::stoull from overflowing and throwing in the watcher thread.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                return {400, "the Content-Length header \"" + value + "\" is no length"};
            }
            const std::size_t length = std::stoull(value);
            // Lengths are compared as numbers: 5 and 05 agree, 5 and 6 are refused. A repeated
            // header with the same length passes.
            if (haveLength && length != contentLength) {
                return {400, "the request has Content-Length headers that disagree"};
            }
            haveLength = true;
            contentLength = length;
        } else if (name == "transfer-encoding") {
            return {411, "send the body with a Content-Length (the panel takes no Transfer-Encoding)"};
        } else if (name == "expect" && lowerCase(value) == "100-continue") {
            expectsContinue = true;
        }
    }
    return {};
}

// The pipe must exist before the watcher starts, since the watcher polls its read end. Both ends
// are non-blocking, so draining an empty pipe or writing to a full one returns at once. At least
// one worker is started even when the limit says 0.
RequestReader::RequestReader(ReadLimits limits, Handler handler) : limits_(limits), handler_(std::move(handler)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the panel's wake-up pipe");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    watcher_ = std::thread(&RequestReader::watch, this);
    for (unsigned i = 0; i < std::max(1u, limits_.workers); ++i) workers_.emplace_back(&RequestReader::work, this);
}

RequestReader::~RequestReader() {
    stop();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

// Ends the watcher's poll early. Callers change the shared state under the mutex first and wake
// afterwards. The byte stays in the pipe until it is read, so a wake that comes just before the
// poll is not lost.
void RequestReader::wake() {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);  // a full pipe wakes the watcher as well
}

// Setting the socket to -1 marks it as handed over; one still held after the lock was refused
// because the reader is stopping, and is closed here.
void RequestReader::add(int socket) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            Connection c;
            c.since = Clock::now();
            incoming_.emplace_back(socket, std::move(c));
            socket = -1;
        }
    }
    if (socket >= 0) {
        closeSocket(socket);
        return;
    }
    wake();
}

// The watcher is joined before the workers, so nothing new is dispatched while they are waited
// for. Workers still serve what is queued before they leave; a request dispatched after the last
// of them has left stays in ready_ and is closed unserved by the final sweep.
void RequestReader::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && !watcher_.joinable()) return;
        stopping_ = true;
    }
    wake();
    readyChanged_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (std::thread &t : workers_) {
        if (t.joinable()) t.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[socket, c] : incoming_) closeSocket(socket);
    incoming_.clear();
    for (auto &[socket, buffer] : ready_) closeSocket(socket);
    ready_.clear();
}

void RequestReader::closeSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// Closes the socket but leaves watched_ alone, so the caller must erase the entry. A status not
// listed here gets the 503 reason phrase.
void RequestReader::refuse(int socket, int status, const std::string &message) {
    const char *reason = status == 400 ? "Bad Request"
                         : status == 408 ? "Request Timeout"
                         : status == 411 ? "Length Required"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "Service Unavailable";
    std::string body = "{\"error\":\"";
    for (char ch : message) {
        if (ch == '"' || ch == '\\') body += '\\';
        body += ch;
    }
    body += "\"}";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    // Best effort, never waiting: the client may not read at all.
    [[maybe_unused]] ssize_t n = ::send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    closeSocket(socket);
}

// Deadlines count from fixed moments, not from the latest byte, so trickling data does not extend
// them. Body time is scaled by need, which includes the header: with the default 10 s, a need of
// 1.5 MiB rounds up to 2 and gives 20 s.
RequestReader::Clock::time_point RequestReader::deadlineOf(const Connection &c) const {
    if (!c.reading) return c.since + limits_.idleTime;
    if (!c.headerDone) return c.firstByte + limits_.headerTime;
    const std::size_t body = c.need > 0 ? c.need : 0;
    const auto mebibytes = static_cast<long long>(std::max<std::size_t>(1, (body + kMiB - 1) / kMiB));
    return c.headerEnd + limits_.bodyTime * mebibytes;
}

// Runs on the watcher thread after new bytes arrive, or on bytes left over from an earlier
// request. On false the socket is already closed or belongs to a worker, so the caller must erase
// the entry and not touch the socket again.
bool RequestReader::advance(int socket, Connection &c) {
    if (c.buffer.empty()) return true;
    if (!c.reading) {
        c.reading = true;
        c.firstByte = Clock::now();
    }
    if (!c.headerDone) {
        const std::size_t end = c.buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.buffer.size() > limits_.maxHeaderBytes) {
                refuse(socket, 431, "the request's header is larger than " + std::to_string(limits_.maxHeaderBytes) + " bytes");
                return false;
            }
            return true;
        }
        // The size is checked again because one read can bring up to 64 KiB: a 20000-byte header
        // that arrives together with its empty line never meets the check above.
        if (end > limits_.maxHeaderBytes) {
            refuse(socket, 431, "the request's header is larger than " + std::to_string(limits_.maxHeaderBytes) + " bytes");
            return false;
        }
        std::size_t length = 0;
        bool expectsContinue = false;
        const FramingError error = checkFraming(c.buffer.substr(0, end), length, expectsContinue);
        if (error.status != 0) {
            refuse(socket, error.status, error.message);
            return false;
        }
        c.headerDone = true;
        // The 4 is the empty line's "\r\n\r\n": a header ending at 120 with a length of 30 needs
        // 154 bytes.
        c.headerEnd = Clock::now();
        // A body too large to take is not waited for: the server answers 413 unread.
        c.need = end + 4 + (length > limits_.maxBodyBytes ? 0 : length);
        // A client that sent this Expect header may hold its body back until it gets the interim
        // answer. None is sent if the body is already in or is too large to be read.
        if (expectsContinue && length <= limits_.maxBodyBytes && c.buffer.size() < c.need) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] ssize_t n = ::send(socket, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            c.continueSent = true;
        }
    }
    // The buffer may hold more than need when the client pipelines; the surplus travels with it to
    // the worker.
    if (c.buffer.size() >= c.need) {
        dispatch(socket, std::move(c));
        return false;
    }
    return true;
}

// Only the buffer goes on; the timing state ends here, and a connection that comes back starts
// with a fresh Connection.
void RequestReader::dispatch(int socket, Connection c) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.emplace_back(socket, std::move(c.buffer));
    }
    readyChanged_.notify_one();
}

// Each round takes in new connections, looks at leftover bytes, expires deadlines, then polls and
// reads. Sockets are the keys of watched_, so an entry must be erased in the same round its socket
// is closed or dispatched: the system may reuse the number, and emplace would not replace a stale
// entry.
void RequestReader::watch() {
    std::vector<pollfd> fds;
    char chunk[64 * 1024];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            for (auto &[socket, c] : incoming_) {
                // A connection beyond the cap: the one waiting longest for its
                // request makes room (a client cannot hold every place).
                if (watched_.size() >= limits_.maxConnections) {
                    // Age counts from the first byte of a request in progress, otherwise from when
                    // the connection was accepted or returned. Connections held by workers are not
                    // in watched_ and do not count towards the cap.
                    auto oldest = std::min_element(watched_.begin(), watched_.end(), [](const auto &a, const auto &b) {
                        return (a.second.reading ? a.second.firstByte : a.second.since) <
                               (b.second.reading ? b.second.firstByte : b.second.since);
                    });
                    refuse(oldest->first, 503, "the panel has too many connections open; this one waited longest");
                    watched_.erase(oldest);
                }
                watched_.emplace(socket, std::move(c));
            }
            incoming_.clear();
        }
        // Requests a worker left in the buffer (pipelined) are looked at first.
        for (auto it = watched_.begin(); it != watched_.end();) {
            // Poll does not report bytes already taken off the socket, so without this pass a
            // complete pipelined request would sit until its idle deadline.
            if (!it->second.buffer.empty() && !it->second.reading) {
                if (!advance(it->first, it->second)) {
                    it = watched_.erase(it);
                    continue;
                }
            }
            ++it;
        }

        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(60);
        for (auto it = watched_.begin(); it != watched_.end();) {
            const Clock::time_point deadline = deadlineOf(it->second);
            if (deadline <= now) {
                if (it->second.reading) {
                    refuse(it->first, 408, "the request did not arrive in time");
                } else {
                    closeSocket(it->first);  // idle
                }
                it = watched_.erase(it);
                continue;
            }
            next = std::min(next, deadline);
            ++it;
        }

        fds.clear();
        fds.push_back({wakeRead_, POLLIN, 0});
        for (const auto &[socket, c] : watched_) fds.push_back({socket, POLLIN, 0});
        // The cast rounds down, so 1 ms is added: with 2.4 ms left, a wait of 2 would wake too
        // early and find nothing expired.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait, 60000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[0].revents != 0) {
            // Empties the pipe, so several wakes cost one round; a byte left behind would make the
            // next poll return at once.
            while (::read(wakeRead_, chunk, sizeof chunk) > 0) {
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int socket = fds[i].fd;
            auto it = watched_.find(socket);
            if (it == watched_.end()) continue;
            // One read per connection and round, so a client sending a large body does not keep
            // the others waiting.
            const ssize_t n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closeSocket(socket);
                watched_.erase(it);
                continue;
            }
            if (n < 0) continue;
            it->second.buffer.append(chunk, static_cast<std::size_t>(n));
            if (!advance(socket, it->second)) watched_.erase(it);
        }
    }
    for (auto &[socket, c] : watched_) closeSocket(socket);
    watched_.clear();
}

void RequestReader::work() {
    for (;;) {
        std::pair<int, std::string> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Stopping alone does not end a worker: it leaves only once the queue is empty too.
            readyChanged_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            if (ready_.empty()) return;  // stopping, nothing left
            job = std::move(ready_.front());
            ready_.erase(ready_.begin());
        }
        bool again = false;
        try {
            // The handler removes what it read from job.second, so what remains is the start of
            // the next request. An exception costs only this connection; the worker goes on.
            again = handler_(job.first, job.second);
        } catch (...) {
            again = false;
        }
        bool stopping = false;
        if (again) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked under the same lock as the hand-back: either the connection enters incoming_
            // before stop() sets the flag, and its final sweep or the watcher closes it, or the
            // worker closes it below.
            stopping = stopping_;
            if (!stopping) {
                Connection c;
                c.since = Clock::now();
                c.buffer = std::move(job.second);
                incoming_.emplace_back(job.first, std::move(c));
            }
        }
        if (again && !stopping) {
            wake();
        } else {
            closeSocket(job.first);
        }
    }
}

}  // namespace xelpanel
