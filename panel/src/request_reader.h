// Reads the panel's requests off their connections before any thread of
// the server is given to them: one thread watches every connection (poll)
// and hands a request to a worker only once its header and body are in.
// So a client that sends slowly, or opens many connections and sends
// nothing, holds no worker: the panel goes on answering everyone else.
//
// Bounds: a request's header must arrive within the header time of its
// first byte, its body within the body time of the header's end (more for
// a large body); an idle kept-alive connection is closed after the idle
// time; beyond the connection cap the connection that has waited longest
// for its request is closed.  A request that breaks HTTP's framing rules
// (two Host headers, Content-Length headers that disagree, a
// Transfer-Encoding, an oversized header) is answered 400, 411 or 431 here
// and its connection closed: cpp-httplib would take the first of
// duplicate headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xelpanel {

struct ReadLimits {
    std::chrono::milliseconds headerTime{10000};  // first byte to the header's end
    std::chrono::milliseconds bodyTime{10000};    // header's end to the body's end, per MiB begun
    std::chrono::milliseconds idleTime{5000};     // a kept-alive connection without a new request
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 0;    // a larger body is not read: its request goes to a worker at once
    std::size_t maxConnections = 256;
    unsigned workers = 8;
};

// What the reader found wrong with a request's framing: its status and text.
struct FramingError {
    int status = 0;  // 0: none
    std::string message;
};

// Checks the header block (request line and header lines, up to and
// without the empty line): the body length it announces, or an error.
FramingError checkFraming(const std::string &header, std::size_t &contentLength, bool &expectsContinue);

class RequestReader {
public:
    // Serves the request at the front of buffer on a worker: the handler
    // reads it from the buffer (consuming what it reads) and writes the
    // answer to the socket; returns whether the connection may carry
    // another request.
    using Handler = std::function<bool(int socket, std::string &buffer)>;

    RequestReader(ReadLimits limits, Handler handler);
    ~RequestReader();
    RequestReader(const RequestReader &) = delete;
    RequestReader &operator=(const RequestReader &) = delete;

    // Takes a connection (the reader closes it).
    void add(int socket);
    // Closes every connection, lets the requests that are being served end,
    // and stops the threads.  Idempotent.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        std::string buffer;
        Clock::time_point since;      // accepted, or back from a worker
        Clock::time_point firstByte;  // of the request being read
        Clock::time_point headerEnd;
        bool reading = false;         // a byte of the request is in
        bool headerDone = false;
        bool continueSent = false;
        std::size_t need = 0;         // header + body bytes of a complete request
    };

    void watch();
    void work();
    void dispatch(int socket, Connection connection);
    // Whether the connection's request is complete (then dispatched), still
    // coming, or refused (answered and closed).  false: the connection is gone.
    bool advance(int socket, Connection &connection);
    void refuse(int socket, int status, const std::string &message);
    void closeSocket(int socket);
    Clock::time_point deadlineOf(const Connection &c) const;
    void wake();

    ReadLimits limits_;
    Handler handler_;
    int wakeRead_ = -1, wakeWrite_ = -1;

    std::mutex mutex_;  // guards what follows
    bool stopping_ = false;
    std::vector<std::pair<int, Connection>> incoming_;  // new and returned connections
    std::vector<std::pair<int, std::string>> ready_;    // complete requests for the workers
    std::condition_variable readyChanged_;

    std::map<int, Connection> watched_;  // the watcher thread's alone
    std::thread watcher_;
    std::vector<std::thread> workers_;
};

}  // namespace xelpanel
