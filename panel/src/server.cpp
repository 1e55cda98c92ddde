// The panel's HTTP server on cpp-httplib: the page, the JSON routes, and the
// checks every request passes first.
#include "server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "XelPxi.h"
#include "access_token.h"
#include "request_reader.h"
#include "system_view.h"
#include "web_assets.h"

namespace xelpanel {

namespace {

// Uploads up to this size are read and judged by the panel (a clear message
// for an image larger than the card's image area); larger bodies are cut off
// by the server with 413 before they are read.
constexpr std::size_t kMaxBody = 4 * static_cast<std::size_t>(XEL_IMAGE_AREA_SIZE);

// Sets the status before dump() runs. dump() throws on a string that is not valid UTF-8; in api()
// this call sits inside the try, so such an answer turns into an error with its own status.
void sendJson(httplib::Response &res, int status, const json &body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The extra fields form the base and "error" is written last, so a key of that name in extra is
// replaced by the message. A refused system route, for instance, answers with capability,
// exclusion, route and error side by side. An extra that is not an object is ignored.
void sendError(httplib::Response &res, const ApiError &error) {
    json body = error.extra.is_object() ? error.extra : json::object();
    body["error"] = error.message;
    sendJson(res, error.status, body);
}

// The media type of a Content-Type value, lower case, without parameters
// ("application/json; charset=utf-8" -> "application/json").
std::string mediaType(const httplib::Request &req) {
    std::string type = req.get_header_value("Content-Type");
    // Without a semicolon find() gives npos and substr keeps the whole value, so a plain
    // "application/json" passes through unchanged.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    std::size_t start = 0;
    while (start < type.size() && (type[start] == ' ' || type[start] == '\t')) ++start;
    type = type.substr(start);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 may be.
    for (char &ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return type;
}

// The JSON object a POST carries (an empty body counts as {}).
json bodyOf(const httplib::Request &req) {
    // An empty body is accepted before the media type is looked at, so a bare POST without
    // Content-Type works for routes that need no fields.
    if (req.body.empty()) return json::object();
    // Kept as the client sent it for the message, while the comparison uses the lower-case form
    // without parameters.
    const std::string type = req.get_header_value("Content-Type");
    if (mediaType(req) != "application/json") {
        throw ApiError{415, "send the body as JSON (Content-Type: application/json), not \"" + type + "\""};
    }
    // The false turns exceptions off: malformed text comes back as a discarded value, which
    // becomes a 400 with the panel's own wording instead of the parser's.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) throw ApiError{400, "the body is not valid JSON"};
    if (!body.is_object()) throw ApiError{400, "the body must be a JSON object"};
    return body;
}

// A missing field and one of another type get the same 400. An empty string passes, so judging the
// content is left to the callee.
std::string stringField(const json &body, const char *name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) {
        throw ApiError{400, std::string("the body needs \"") + name + "\" as a string"};
    }
    return it->get<std::string>();
}

// Absent means the default, but a present value must be a real JSON boolean: 0, 1, "true" and null
// are refused with 400 and not converted.
bool boolField(const json &body, const char *name, bool otherwise) {
    auto it = body.find(name);
    if (it == body.end()) return otherwise;
    if (!it->is_boolean()) throw ApiError{400, std::string("\"") + name + "\" must be true or false"};
    return it->get<bool>();
}

// Checks that the parameter is there, not that it has a value: "?a=" yields an empty string.
std::string queryField(const httplib::Request &req, const char *name) {
    if (!req.has_param(name)) throw ApiError{400, std::string("the query needs ") + name + "=CHANNEL"};
    return req.get_param_value(name);
}

// "host:port" of a Host or Origin value, lower case.
std::string authorityOf(std::string value) {
    const std::size_t scheme = value.find("://");
    if (scheme != std::string::npos) value = value.substr(scheme + 3);
    const std::size_t slash = value.find('/');
    if (slash != std::string::npos) value.resize(slash);
    for (char &ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return value;
}

// A request the reader has buffered whole, served by cpp-httplib from the
// buffer; the answer goes to the socket, each write bounded in time.  A
// read past the buffer (a body too large to buffer, skipped after 413)
// reads the socket until a deadline.
class BufferedStream : public httplib::Stream {
public:
    // Holds the caller's buffer by reference, so the buffer must outlive the stream. The deadline
    // is fixed here, once, and all reads past the buffer share it; writes each get the full
    // timeout instead.
    BufferedStream(int socket, std::string &buffer, std::chrono::milliseconds timeout)
        : socket_(socket), buffer_(buffer), timeout_(timeout), deadline_(std::chrono::steady_clock::now() + timeout) {}

    // Tells whether buffered bytes are left. read() may still fetch more from the socket when this
    // is false.
    bool is_readable() const override { return position_ < buffer_.size(); }
    bool is_writable() const override { return waitFor(POLLOUT, timeout_); }

    ssize_t read(char *ptr, size_t size) override {
        // While buffered bytes are left, a read returns at most those and does not touch the
        // socket. With 10 bytes left and 64 asked for, it returns 10, and the next call goes on to
        // the socket.
        if (position_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - position_);
            std::memcpy(ptr, buffer_.data() + position_, n);
            position_ += n;
            return static_cast<ssize_t>(n);
        }
        // Each wait gets just what is left of the shared deadline, so a client sending single
        // bytes cannot extend it. Less than a millisecond left rounds to zero and fails; this
        // check also keeps a negative timeout from poll(), which would take it as no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFor(POLLIN, left)) return -1;
        return ::recv(socket_, ptr, size, 0);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!waitFor(POLLOUT, timeout_)) return -1;
        // May send fewer bytes than asked, and returns that count for the caller to go on from.
        // MSG_NOSIGNAL makes a connection the client has closed return -1 here; otherwise SIGPIPE
        // could end the whole process.
        return ::send(socket_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    socket_t socket() const override { return socket_; }

    // Drops what was read from the buffer (a pipelined request stays).
    void consume() {
        // Call this once the request is answered: it removes the bytes handed out so far and moves
        // the rest to the front. If a request took 300 of 500 bytes, the remaining 200 begin the
        // next one.
        buffer_.erase(0, std::min(position_, buffer_.size()));
        position_ = 0;
    }

private:
    // True when the wanted event itself is reported. A timeout, a failed poll(), or an error or
    // hang-up without that event all count as not ready.
    bool waitFor(short events, std::chrono::milliseconds timeout) const {
        pollfd p{socket_, events, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & events) != 0;
    }

    // When the system call fails, ip and port keep the caller's values. For a family other than
    // IPv4 and IPv6 ip becomes empty and port stays as it was.
    void address(bool remote, std::string &ip, int &port) const {
        // sockaddr_storage is large enough for either family, and a.ss_family then tells which of
        // the two layouts to read it as.
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        const int r = remote ? ::getpeername(socket_, reinterpret_cast<sockaddr *>(&a), &length)
                             : ::getsockname(socket_, reinterpret_cast<sockaddr *>(&a), &length);
        if (r != 0) return;
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int socket_;
    std::string &buffer_;
    // Index of the next buffered byte to hand out; read() keeps it from passing the buffer's size.
    std::size_t position_ = 0;
    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point deadline_;
};

// cpp-httplib's server, whose accepted connections go to the request reader
// instead of a thread each: httplib reads a request on the thread that
// serves it, with a timeout per read but none for the whole request, so a
// client sending a byte now and then would hold a thread for ever.
class ReadingServer : public httplib::Server {
public:
    // Must be set before the server listens, since accepted sockets are passed to it without a
    // null check.
    std::unique_ptr<RequestReader> reader;
    std::chrono::milliseconds writeTimeout{10000};

    // Serves the buffered request at the front of buffer; whether the
    // connection may carry another.
    bool serveBuffered(int socket, std::string &buffer) {
        // A new stream for each request starts at position 0 and gets a new deadline, so time
        // spent on an earlier request of the same connection does not count.
        BufferedStream stream(socket, buffer, writeTimeout);
        bool closed = false;
        // The second argument asks httplib to close the connection after this answer, which it
        // does once the server is stopping. closed is set by httplib when the exchange ends the
        // connection.
        const bool served = process_request(stream, !is_running(), closed, nullptr);
        stream.consume();
        // is_running() is asked again because stop() may have come while the request was being
        // served; the connection is then not kept for another.
        return served && !closed && is_running();
    }

    // cpp-httplib listens with a backlog of 5: a burst of connections
    // beyond it is reset by the system.  listen() again sets a deeper one.
    void deepenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    // Runs for each accepted connection and returns at once. The socket is not closed here
    // although httplib's name for the hook says so: it now belongs to the reader, which calls back
    // into serveBuffered().
    bool process_and_close_socket(socket_t socket) override {
        reader->add(socket);
        return true;
    }
};

// The port is appended to this (see cookieName()). Browsers do not separate cookies by port, so
// without it two panels on one host would overwrite each other's token.
constexpr const char *kCookiePrefix = "xelpxi-panel-token-";

}  // namespace

// Compares the text and resolves no names. IPv6 loopback is accepted with and without brackets, as
// the listen address may be given either way; rfind at position 0 is a "starts with" test.
bool isLoopback(const std::string &address) {
    return address == "localhost" || address == "::1" || address == "[::1]" || address.rfind("127.", 0) == 0;
}

struct PanelServer::Impl {
    Panel &panel;
    // Declared before system, whose initialiser reads options.systemFile; members are initialised
    // in the order of declaration.
    ServerOptions options;
    ReadingServer http;
    // 0 until bind() stores the real port. The cookie's name, the Host check and url() read it, so
    // it must be set before requests are served.
    int port = 0;

    SystemView system;
    Impl(Panel &p, ServerOptions o) : panel(p), options(std::move(o)), system(options.systemFile) {
        // Filled in here, so that the request check and url() use the same token. A given token is
        // kept, and with requireToken false none is made.
        if (options.requireToken && options.token.empty()) options.token = randomToken();
        ReadLimits limits;
        limits.headerTime = options.readTimeout;
        limits.bodyTime = options.readTimeout;
        limits.maxBodyBytes = kMaxBody;
        // Writing gets at least a second even when the read timeout is shorter: 200 ms for reading
        // gives 1000 ms for writing, while 10000 ms gives 10000.
        http.writeTimeout = std::max(options.readTimeout, std::chrono::milliseconds(1000));
        // The callback keeps this, which works because Impl is held through a unique_ptr and does
        // not move.
        http.reader = std::make_unique<RequestReader>(
            limits, [this](int socket, std::string &buffer) { return http.serveBuffered(socket, buffer); });
    }
    // The reader's callback uses http, so it is stopped while http still exists. run() stops it
    // too, so RequestReader::stop() must bear a second call.
    ~Impl() { http.reader->stop(); }

    std::string cookieName() const { return kCookiePrefix + std::to_string(port); }

    // The token a request carries: in the query, the cookie, or an
    // Authorization header.  via is set to "query" for the query's.
    std::string tokenOf(const httplib::Request &req, bool &inQuery) const {
        inQuery = false;
        // The query wins over the header and the cookie, so opening an address with a new token
        // works even when the browser still holds an old cookie.
        if (req.has_param("token")) {
            inQuery = true;
            return req.get_param_value("token");
        }
        // An Authorization header settles the matter: whatever comes of it is returned, and the
        // cookie is not tried afterwards.
        if (req.has_header("Authorization")) return authorizationToken(req.get_header_value("Authorization"));
        const std::string name = cookieName();
        // A request may carry several Cookie headers, so each is searched until one yields a value
        // that is not empty.
        for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
            std::string value = cookieValue(req.get_header_value("Cookie", i), name);
            if (!value.empty()) return value;
        }
        return "";
    }

    // A handler whose exceptions become JSON error answers.
    template <typename F>
    httplib::Server::Handler api(F f) {
        // f is copied into the handler, because httplib keeps the handler long after routes() has
        // returned.
        return [f](const httplib::Request &req, httplib::Response &res) {
            try {
                json answer = f(req, res);
                // The status is not positive until a handler sets it, hence 200 by default. The
                // firmware route sets its own, which is kept.
                sendJson(res, res.status > 0 ? res.status : 200, answer);  // a handler may set 202
            } catch (const std::exception &x) {
                // Exceptions not derived from std::exception pass through here and end in the
                // server's exception handler.
                sendError(res, toApiError(x));
            }
        };
    }

    // Requests must name this server: a page of another site that makes the
    // browser call the panel (through a name that resolves to 127.0.0.1)
    // carries another Host, and a cross-site call another Origin.
    bool hostAllowed(const httplib::Request &req) const {
        // Applies to loopback addresses alone: for another listen address the names clients reach
        // it by are not known here, so any Host passes.
        if (!isLoopback(options.listen)) return true;
        // With port 7340, "localhost:7340" passes, while "other.example:7340" does not, even if
        // that name resolves to 127.0.0.1. The listen address itself covers cases such as
        // 127.0.0.2.
        const std::string host = authorityOf(req.get_header_value("Host"));
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p || host == "[::1]" + p ||
               host == options.listen + p;
    }

    bool originAllowed(const httplib::Request &req) const {
        // Clients other than browsers usually send no Origin, so its absence is accepted.
        if (!req.has_header("Origin")) return true;
        return authorityOf(req.get_header_value("Origin")) == authorityOf(req.get_header_value("Host"));
    }

    void routes();
};

void PanelServer::Impl::routes() {
    // The same limit as the reader's maxBodyBytes; the two must agree, or a body taken by one
    // would be refused by the other.
    http.set_payload_max_length(kMaxBody);
    http.set_keep_alive_timeout(2);
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:"}});

    // Runs before routing, for page files and JSON routes alike. The order is token, Host, Origin;
    // the first check that fails answers and ends the request.
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // The token first: without it nothing of the request is looked at.
        if (options.requireToken) {
            bool inQuery = false;
            const std::string token = tokenOf(req, inQuery);
            // No token gives 401 and a wrong one 403, so the client can tell which it was.
            if (token.empty()) {
                sendError(res, {401, "this panel needs its token: open the address xelpxi panel printed "
                                     "(http://HOST:PORT/?token=...), or send \"Authorization: Token ...\""});
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!sameSecret(token, options.token)) {
                sendError(res, {403, "the token is not this panel's: open the address xelpxi panel printed"});
                return httplib::Server::HandlerResponse::Handled;
            }
            if (inQuery) {
                // Kept for the page's own requests; the page's address loses it.
                res.set_header("Set-Cookie", cookieName() + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
                // Opening the page with the token redirects to "/", and the browser returns with
                // the cookie just set. Any other request with the token in its query is not
                // redirected and goes on through the checks below.
                if (req.method == "GET" && req.path == "/" && hostAllowed(req)) {
                    res.set_redirect("/", 303);
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
        }
        if (!hostAllowed(req)) {
            sendError(res, {421, "this panel answers only requests to its own address"});
            return httplib::Server::HandlerResponse::Handled;
        }
        // GET is exempt from the Origin check, so a route that changes something must be
        // registered as a POST.
        if (req.method != "GET" && !originAllowed(req)) {
            sendError(res, {403, "requests from another site's page are refused"});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // httplib calls this for error statuses in general, including those the panel's own
        // handlers answered. A body already there is the JSON from sendError() and must not be
        // replaced.
        if (!res.body.empty()) return;
        std::string message;
        switch (res.status) {
        case 404: message = "no such page or route: " + req.path; break;
        case 413:
            message = "the body is larger than " + std::to_string(kMaxBody) + " bytes (a card's image area holds " +
                      std::to_string(XEL_IMAGE_AREA_SIZE) + "); nothing was read";
            break;
        default: message = "the request could not be served (HTTP " + std::to_string(res.status) + ")"; break;
        }
        const int status = res.status;
        sendError(res, {status, message});
    });
    // Catches what api() does not: exceptions from handlers registered without it, such as the
    // page files, and those not derived from std::exception.
    http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &x) {
            sendError(res, toApiError(x));
        } catch (...) {
            sendError(res, {500, "the request failed"});
        }
    });

    // The table ends with an entry whose path is null. Each handler captures the pointer by value,
    // since a itself moves on with the loop.
    for (const WebAsset *a = kWebAssets; a->path != nullptr; ++a) {
        http.Get(a->path, [a](const httplib::Request &, httplib::Response &res) {
            res.set_content(reinterpret_cast<const char *>(a->data), a->size, a->mimeType);
        });
    }

    // The group takes one path segment, the card's resource. httplib matches the whole path, so
    // this pattern alone does not also take ".../view"; the suffixes below make separate routes.
    const std::string card = R"(/api/cards/([^/]+))";
    // Valid just for routes built on card, where matches[1] is the resource.
    auto resource = [](const httplib::Request &req) { return std::string(req.matches[1]); };
    // Capturing this reference by reference binds to the Panel itself, so the handlers outlive
    // this function; the Panel must outlive the server.
    Panel &p = panel;

    // The system view (system_view.h).
    http.Get("/api/system", api([this](const httplib::Request &, httplib::Response &) { return system.state(); }));
    http.Post("/api/system/connect", api([this](const httplib::Request &req, httplib::Response &) {
        return system.connect(bodyOf(req));
    }));
    http.Post("/api/system/disconnect", api([this](const httplib::Request &req, httplib::Response &) {
        return system.disconnect(bodyOf(req));
    }));
    http.Get("/api/system/can-connect", api([this](const httplib::Request &req, httplib::Response &) {
        return system.canConnect(queryField(req, "from"), queryField(req, "to"));
    }));
    http.Get("/api/chassis", api([&p](const httplib::Request &, httplib::Response &) { return p.chassis(); }));
    http.Post("/api/refresh", api([&p](const httplib::Request &, httplib::Response &) { return p.refresh(); }));
    http.Get(card, api([&p, resource](const httplib::Request &req, httplib::Response &) { return p.card(resource(req)); }));
    http.Get(card + "/view",
             api([&p, resource](const httplib::Request &req, httplib::Response &) { return p.view(resource(req)); }));
    http.Post(card + "/bring-up", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  // The result is dropped, but the call stays useful: a body that is malformed or
                  // of the wrong type is refused before the card is touched.
                  bodyOf(req);
                  return p.bringUp(resource(req));
              }));
    http.Post(card + "/clear", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  bodyOf(req);
                  return p.clear(resource(req));
              }));
    // Builds the handler for both directions, with connect fixed at registration. Both therefore
    // read the body by the same rules.
    auto pathChange = [&p, resource](bool connect) {
        return [&p, resource, connect](const httplib::Request &req, httplib::Response &) {
            const json body = bodyOf(req);
            const std::string r = resource(req);
            // "routes" takes precedence: when it is present, "a", "b" and "everyone" are ignored.
            if (body.contains("routes")) {
                const std::string routes = stringField(body, "routes");
                return connect ? p.connectRoutes(r, routes) : p.disconnectRoutes(r, routes);
            }
            const std::string a = stringField(body, "a"), b = stringField(body, "b");
            // Read leniently, unlike boolField(): a value that is not a boolean counts as false.
            // It has an effect on disconnecting a pair and none on connecting.
            const bool everyone = body.contains("everyone") && body["everyone"].is_boolean() && body["everyone"].get<bool>();
            return connect ? p.connect(r, a, b) : p.disconnect(r, a, b, everyone);
        };
    };
    http.Post(card + "/connect", api(pathChange(true)));
    http.Post(card + "/disconnect", api(pathChange(false)));
    http.Get(card + "/can-connect", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                 return p.canConnect(resource(req), queryField(req, "a"), queryField(req, "b"));
             }));
    http.Post(card + "/source", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  const json body = bodyOf(req);
                  // Only "channel" is required: without "source" the channel is set as one, and
                  // false has to be sent to undo it.
                  return p.setSource(resource(req), stringField(body, "channel"), boolField(body, "source", true));
              }));
    http.Post(card + "/configuration", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  const json body = bodyOf(req);
                  return p.setConfiguration(resource(req), stringField(body, "channel"),
                                            boolField(body, "configuration", true));
              }));
    http.Post(card + "/scan", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  return p.startScan(resource(req), bodyOf(req));
              }));
    http.Get(card + "/scan",
             api([&p, resource](const httplib::Request &req, httplib::Response &) { return p.scanState(resource(req)); }));
    http.Post(card + "/scan/abort", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  bodyOf(req);
                  return p.abortScan(resource(req));
              }));
    http.Post(card + "/scan/trigger", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  bodyOf(req);
                  return p.scanTrigger(resource(req));
              }));
    http.Post(card + "/self-test", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                  const json body = bodyOf(req);
                  // Stays empty when the body names no module, and is passed on that way.
                  std::optional<int> module;
                  if (body.contains("module")) {
                      if (!body["module"].is_number_integer()) throw ApiError{400, "\"module\" must be a whole number from 1 to 12"};
                      // Read as long long so that the range is checked before narrowing:
                      // 4294967297 cast straight to int would usually become 1 and pass as module
                      // 1.
                      const long long m = body["module"].get<long long>();
                      if (m < 1 || m > 12) throw ApiError{400, "module " + std::to_string(m) + " is outside 1-12"};
                      module = static_cast<int>(m);
                  }
                  return p.selfTest(resource(req), module);
              }));
    http.Get(card + "/wear",
             api([&p, resource](const httplib::Request &req, httplib::Response &) { return p.wear(resource(req)); }));
    http.Post(card + "/firmware", api([&p, resource](const httplib::Request &req, httplib::Response &res) {
                  // The image is taken as raw bytes, so this route checks the media type itself
                  // and does not use bodyOf(), which would demand JSON.
                  if (mediaType(req) != "application/octet-stream") {
                      throw ApiError{415, "send the image as the body, Content-Type: application/octet-stream"};
                  }
                  json status = p.startUpdate(resource(req), req.body);
                  // 202 while the update runs; 200 when it ended within the answer's wait.
                  const std::string state = status["state"];
                  res.status = state == "finished" ? 200 : 202;
                  return status;
              }));
    http.Get(card + "/firmware", api([&p, resource](const httplib::Request &req, httplib::Response &) {
                 return p.updateStatus(resource(req));
             }));
}

// Routes are registered here, before bind() and run(), so no request can arrive ahead of them. The
// panel is kept by reference.
PanelServer::PanelServer(Panel &panel, ServerOptions options) : impl_(std::make_unique<Impl>(panel, std::move(options))) {
    impl_->routes();
}

// Defaulted in this file because unique_ptr needs the complete Impl to delete it, and the header
// only declares it.
PanelServer::~PanelServer() = default;

int PanelServer::bind() {
    const std::string &host = impl_->options.listen;
    int port = impl_->options.port;
    // Both ways of binding report failure as 0 below: bind_to_any_port() returns a negative
    // number, bind_to_port() false. The error names the port asked for, not this local value.
    if (port == 0) {
        port = impl_->http.bind_to_any_port(host);
        if (port < 0) port = 0;
    } else if (!impl_->http.bind_to_port(host, port)) {
        port = 0;
    }
    if (port <= 0) {
        throw std::runtime_error("cannot serve on " + host + " port " + std::to_string(impl_->options.port) +
                                 " (in use, or not an address of this machine)");
    }
    // Stored before requests are served, as the Host check compares with it; for a requested port
    // of 0 this is the one the system chose.
    impl_->port = port;
    impl_->http.deepenBacklog();
    return port;
}

std::string PanelServer::url() const {
    const std::string &listen = impl_->options.listen;
    // An IPv6 address needs brackets in a URL, to keep its colons apart from the port's: "::1"
    // becomes "[::1]", and one already in brackets stays. listen[0] is read after a colon was
    // found, so the string is not empty.
    const std::string host = listen.find(':') != std::string::npos && listen[0] != '[' ? "[" + listen + "]" : listen;
    std::string url = "http://" + host + ":" + std::to_string(impl_->port) + "/";
    if (impl_->options.requireToken) url += "?token=" + impl_->options.token;
    return url;
}

void PanelServer::run() {
    // Blocks until stop(); bind() must have succeeded before.
    impl_->http.listen_after_bind();
    impl_->http.reader->stop();  // the connections still open, and the requests being served
}
// Ends the accept loop, nothing more; run() then returns from listening and stops the reader in
// its own thread.
void PanelServer::stop() { impl_->http.stop(); }
bool PanelServer::running() const { return impl_->http.is_running(); }

}  // namespace xelpanel
