#include "platform/http/server.hpp"

#include <netdb.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/connection-response.hpp"
#include "platform/http/host-port.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/status-text.hpp"
#include "platform/http/url.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr Clock::time_point never = Clock::time_point::max();
constexpr auto withError = asio::as_tuple(asio::use_awaitable);
using reusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

Clock::time_point after(std::chrono::nanoseconds d) {
    if (d <= std::chrono::nanoseconds::zero()) {
        return never;
    }
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
}

std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') {
        s[0] = static_cast<char>(s[0] + 32);
    }
    return s;
}

bool equalFold(std::string_view a, std::string_view b) { return EqualFoldASCII(a, b); }

// requestParser writes the request line and the header lines straight into
// the connection's Request and drops every body byte it is given.
class requestParser final : public beast::http::basic_parser<true> {
  public:
    explicit requestParser(Request& r) : request(r) {
        header_limit(static_cast<std::uint32_t>(limits::MaxHeaderBytes));
        body_limit(static_cast<std::uint64_t>(limits::MaxBodyBytes));
    }

  private:
    void on_request_impl(beast::http::verb, beast::string_view methodText, beast::string_view targetText,
                         int version, error_code&) override {
        const std::string_view method(methodText.data(), methodText.size());
        const std::string_view target(targetText.data(), targetText.size());
        request.Method.assign(method);
        request.RequestURI.assign(target);
        request.ProtoMajor = version / 10;
        request.ProtoMinor = version % 10;
        // The header lines share one budget with the request line: two
        // spaces, "HTTP/x.y" and CR LF beside method and target.
        const size_t line = method.size() + target.size() + 12;
        const size_t left = line < limits::MaxHeaderBytes ? limits::MaxHeaderBytes - line : 1;
        header_limit(static_cast<std::uint32_t>(left));
    }
    void on_response_impl(int, beast::string_view, int, error_code&) override {}
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&) override {
        if (!inTrailer) {
            request.Header.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
        }
    }
    void on_header_impl(error_code&) override { inTrailer = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    Request& request;
    bool inTrailer = false;
};

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// wellFormedRequestLine tells a request line that is sound but for its
// version number (answered 505) from a garbled one (answered 400).
bool wellFormedRequestLine(std::string_view data) {
    const size_t end = data.find("\r\n");
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view line = data.substr(0, end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 ||
        line.find(' ', sp2 + 1) != std::string_view::npos) {
        return false;
    }
    std::string_view version = line.substr(sp2 + 1);
    if (!version.starts_with("HTTP/")) {
        return false;
    }
    version.remove_prefix(5);
    const size_t dot = version.find('.');
    return dot != std::string_view::npos && allDigits(version.substr(0, dot)) && allDigits(version.substr(dot + 1));
}

bool wantsKeepAlive(const Request& r) {
    bool close = false;
    bool keepAlive = false;
    for (const auto& [name, value] : r.Header.Lines()) {
        if (equalFold(name, "Connection")) {
            close = close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        }
    }
    return r.ProtoMinor >= 1 ? !close : keepAlive && !close;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// checkHeader gives the status of the server's own answer to a request whose
// header is unacceptable, or 0.
int checkHeader(const Request& r) {
    const size_t hosts = r.Header.Count("Host");
    if (hosts > 1 || (hosts == 0 && r.ProtoMinor >= 1) || !ValidHostHeader(r.Header.Get("Host"))) {
        return 400;
    }
    const size_t codings = r.Header.Count("Transfer-Encoding");
    if (codings > 1 || (codings == 1 && !equalFold(trimmed(r.Header.Get("Transfer-Encoding")), "chunked"))) {
        return 501;
    }
    return 0;
}

std::string ownAnswer(int status) {
    std::string text = std::to_string(status);
    text.push_back(' ');
    text.append(StatusText(status));
    std::string out = "HTTP/1.1 " + text;
    out.append("\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ");
    out.append(std::to_string(text.size()));
    out.append("\r\nConnection: close\r\n\r\n");
    out.append(text);
    return out;
}

bool temporaryAcceptError(const error_code& ec) {
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EINTR:
        case EAGAIN:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ECONNRESET:
            return ec.category() == boost::system::system_category();
        default:
            return false;
    }
}

struct worker;

struct connection : std::enable_shared_from_this<connection> {
    connection(worker& w, tcp::socket s);

    asio::awaitable<void> serve();
    asio::awaitable<int> readRequest(requestParser& parser, bool headerOnly);
    asio::awaitable<void> answerAndClose(int status);
    asio::awaitable<void> lingerAndClose();
    void setDeadline(Clock::time_point d);
    void onTimer(error_code ec);
    void abort();

    worker& owner;
    tcp::socket socket;
    asio::steady_timer timer;
    Clock::time_point deadline = never;
    Clock::time_point armedFor = never;
    bool closed = false;
    connection* prev = nullptr;
    connection* next = nullptr;
    beast::flat_buffer input{limits::MaxHeaderBytes + limits::ReadChunkBytes};
    Request request;
    ConnectionResponse response;
};

struct serverCore {
    enum class ending { none, closed, failed };

    explicit serverCore(ServerConfig c) : config(std::move(c)) {}

    void endServing(ending why, std::string text);
    Result<void> bindAll(const std::vector<tcp::endpoint>& candidates, uint16_t port);

    ServerConfig config;
    std::mutex mu;
    std::vector<std::unique_ptr<worker>> workers;
    std::atomic<bool> closing{false};
    ending end = ending::none;
    std::string failure;
    bool serving = false;
    std::atomic<uint16_t> port{0};
};

struct worker {
    explicit worker(serverCore& s) : server(s) {}

    void add(connection* c) {
        c->next = first;
        if (first != nullptr) {
            first->prev = c;
        }
        first = c;
    }
    void remove(connection* c) {
        if (c->prev != nullptr) {
            c->prev->next = c->next;
        } else if (first == c) {
            first = c->next;
        }
        if (c->next != nullptr) {
            c->next->prev = c->prev;
        }
        c->prev = c->next = nullptr;
    }
    // shutdown runs on the worker's own thread; closing a socket makes the
    // operation pending on it complete at once, so nothing is waited for.
    void shutdown() {
        error_code ec;
        acceptor.close(ec);
        backoff.cancel();
        for (connection* c = first; c != nullptr; c = c->next) {
            c->abort();
        }
    }
    void run() {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (...) {
                // A failing handler must not stop the other connections.
            }
        }
    }

    serverCore& server;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer backoff{ioc};
    connection* first = nullptr;
    std::thread thread;
};

connection::connection(worker& w, tcp::socket s) : owner(w), socket(std::move(s)), timer(w.ioc) {
    input.reserve(limits::ReadChunkBytes);
}

// The timer is armed only when a deadline moves earlier; a later deadline is
// picked up when the timer fires, so most requests never touch it.
void connection::setDeadline(Clock::time_point d) {
    deadline = d;
    if (closed || d >= armedFor) {
        return;
    }
    armedFor = d;
    timer.expires_at(d);
    timer.async_wait([self = shared_from_this()](error_code ec) { self->onTimer(ec); });
}

void connection::onTimer(error_code ec) {
    if (ec || closed) {
        return;
    }
    armedFor = never;
    if (deadline == never) {
        return;
    }
    if (Clock::now() >= deadline) {
        abort();
        return;
    }
    setDeadline(deadline);
}

void connection::abort() {
    closed = true;
    error_code ec;
    socket.close(ec);
    timer.cancel();
}

// readRequest feeds the parser until the header (or the whole request) is
// in. It gives 0 when done, -1 when the connection is to be dropped without
// an answer (the peer left, a limit ran out), else the status to answer.
asio::awaitable<int> connection::readRequest(requestParser& parser, bool headerOnly) {
    for (;;) {
        if (headerOnly ? parser.is_header_done() : parser.is_done()) {
            co_return 0;
        }
        if (input.size() > 0) {
            error_code ec;
            const size_t used = parser.put(input.data(), ec);
            input.consume(used);
            if (!ec && used > 0) {
                continue;
            }
            if (ec == beast::http::error::header_limit) {
                co_return parser.is_header_done() ? 400 : 431;
            }
            if (ec == beast::http::error::body_limit) {
                co_return 413;
            }
            if (ec == beast::http::error::bad_version) {
                const std::string_view data(static_cast<const char*>(input.data().data()), input.size());
                co_return wellFormedRequestLine(data) ? 505 : 400;
            }
            if (ec && ec != beast::http::error::need_more) {
                co_return 400;
            }
        }
        const size_t room = input.max_size() - input.size();
        if (room == 0) {
            co_return parser.is_header_done() ? 400 : 431;
        }
        const size_t want = std::min(std::max(limits::ReadChunkBytes, input.capacity() - input.size()), room);
        auto [ec, n] = co_await socket.async_read_some(input.prepare(want), withError);
        input.commit(n);
        if (ec) {
            co_return -1;
        }
    }
}

asio::awaitable<void> connection::serve() {
    const ServerConfig& config = owner.server.config;
    static constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
    for (;;) {
        request.Method.clear();
        request.RequestURI.clear();
        request.Header.Clear();
        request.Host.clear();
        setDeadline(after(config.ReadTimeout));
        std::optional<requestParser> parser;
        parser.emplace(request);
        const int headerOutcome = co_await readRequest(*parser, true);
        if (headerOutcome < 0) {
            co_return;
        }
        if (headerOutcome > 0) {
            co_await answerAndClose(headerOutcome);
            co_return;
        }
        const Clock::time_point headerEnd = Clock::now();
        if (const int status = checkHeader(request); status != 0) {
            co_await answerAndClose(status);
            co_return;
        }
        const bool optionsStar = request.RequestURI == "*";
        if (optionsStar) {
            if (request.Method != "OPTIONS") {
                co_await answerAndClose(400);
                co_return;
            }
            request.Url = URL{};
            request.Url.Path = "*";
            request.Url.RawPath = "*";
        } else {
            auto url = ParseRequestTarget(request.RequestURI);
            if (!url) {
                co_await answerAndClose(400);
                co_return;
            }
            request.Url = std::move(*url);
        }
        request.Host = request.Url.Host.empty() ? std::string(request.Header.Get("Host")) : request.Url.Host;

        if (!parser->is_done()) {
            if (request.ProtoMinor >= 1 && HasToken(request.Header.Get("Expect"), "100-continue")) {
                auto [ec, n] = co_await asio::async_write(socket, asio::buffer(continueLine), withError);
                if (ec) {
                    co_return;
                }
            }
            parser->eager(true);
            const int bodyOutcome = co_await readRequest(*parser, false);
            if (bodyOutcome < 0) {
                co_return;
            }
            if (bodyOutcome > 0) {
                co_await answerAndClose(bodyOutcome);
                co_return;
            }
        }
        parser.reset();

        if (config.WriteTimeout > std::chrono::nanoseconds::zero()) {
            setDeadline(headerEnd + std::chrono::duration_cast<Clock::duration>(config.WriteTimeout));
        } else {
            setDeadline(never);
        }
        response.Begin(request.Method == "HEAD", request.ProtoMinor, wantsKeepAlive(request));
        if (optionsStar) {
            response.Header().Set("Content-Length", "0");
            response.WriteHeader(200);
        } else if (config.Handler) {
            try {
                config.Handler(response, request);
            } catch (...) {
                // A handler that fails leaves no answer worth sending.
                co_return;
            }
        }
        response.Finish();
        const std::array<asio::const_buffer, 2> out = {asio::buffer(response.Head()), asio::buffer(response.Body())};
        auto [ec, n] = co_await asio::async_write(socket, out, withError);
        if (ec) {
            co_return;
        }
        response.Release();
        if (!response.KeepAlive()) {
            co_await lingerAndClose();
            co_return;
        }
    }
}

asio::awaitable<void> connection::answerAndClose(int status) {
    setDeadline(after(owner.server.config.WriteTimeout));
    const std::string answer = ownAnswer(status);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer), withError);
    if (ec) {
        co_return;
    }
    co_await lingerAndClose();
}

// Closing a socket with unread input makes the kernel reset the connection,
// which can destroy the answer before the client reads it. So the sending
// side is shut first and the rest of the input drained for a short while.
asio::awaitable<void> connection::lingerAndClose() {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    setDeadline(std::min(deadline, Clock::now() + limits::LingerTime));
    size_t drained = 0;
    input.clear();
    while (drained < limits::LingerBytes) {
        auto [ec, n] = co_await socket.async_read_some(input.prepare(limits::ReadChunkBytes), withError);
        if (ec) {
            break;
        }
        drained += n;
    }
}

asio::awaitable<void> runConnection(std::shared_ptr<connection> c) {
    // The guard also runs when the frame is destroyed without finishing, so
    // the worker never keeps a pointer to a connection that is gone.
    struct guard {
        connection& c;
        ~guard() {
            c.owner.remove(&c);
            c.abort();
        }
    } g{*c};
    co_await c->serve();
}

asio::awaitable<void> acceptLoop(worker& w) {
    std::chrono::milliseconds wait{0};
    for (;;) {
        auto [ec, socket] = co_await w.acceptor.async_accept(withError);
        if (w.server.closing.load()) {
            co_return;
        }
        if (ec) {
            if (!temporaryAcceptError(ec)) {
                w.server.endServing(serverCore::ending::failed,
                                    "accept tcp " + w.server.config.Addr + ": " + lowerFirst(ec.message()));
                co_return;
            }
            wait = wait.count() == 0 ? limits::AcceptBackoffMin : std::min(wait * 2, limits::AcceptBackoffMax);
            w.backoff.expires_after(wait);
            co_await w.backoff.async_wait(withError);
            if (w.server.closing.load()) {
                co_return;
            }
            continue;
        }
        wait = std::chrono::milliseconds{0};
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<connection>(w, std::move(socket));
        w.add(c.get());
        asio::co_spawn(w.ioc, runConnection(std::move(c)), asio::detached);
    }
}

size_t workerCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

Result<uint16_t> parsePort(const std::string& text) {
    unsigned v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (!text.empty() && ec == std::errc() && p == end && v <= 65535) {
        return static_cast<uint16_t>(v);
    }
    if (!text.empty() && !allDigits(text)) {
        servent entry{};
        servent* found = nullptr;
        std::array<char, 1024> buf{};
        if (getservbyname_r(text.c_str(), "tcp", &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
            return ntohs(static_cast<uint16_t>(found->s_port));
        }
        return Fail("lookup tcp/" + text + ": unknown port");
    }
    return Fail("address " + text + ": invalid port");
}

// candidates lists the addresses to try in order; the first that can be
// opened is used.
Result<std::vector<tcp::endpoint>> candidates(const std::string& host, uint16_t port) {
    if (host.empty()) {
        return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
    }
    error_code ec;
    const asio::ip::address literal = asio::ip::make_address(host, ec);
    if (!ec) {
        return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
    }
    asio::io_context ioc{1};
    tcp::resolver resolver(ioc);
    const auto results = resolver.resolve(host, "", ec);
    if (ec || results.empty()) {
        return Fail("lookup " + host + ": " + (ec ? lowerFirst(ec.message()) : "no such host"));
    }
    // An IPv4 address first, as clients asking for a name commonly try it.
    for (const auto& entry : results) {
        if (entry.endpoint().address().is_v4()) {
            return std::vector<tcp::endpoint>{tcp::endpoint(entry.endpoint().address(), port)};
        }
    }
    return std::vector<tcp::endpoint>{tcp::endpoint(results.begin()->endpoint().address(), port)};
}

// openAcceptor binds one listening socket. Every socket of the group shares
// the port with SO_REUSEPORT, and the kernel spreads connections over them.
Result<void> openAcceptor(tcp::acceptor& a, const tcp::endpoint& at, bool share) {
    error_code ec;
    if (a.open(at.protocol(), ec); ec) {
        return Fail("socket: " + lowerFirst(ec.message()));
    }
    a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (share) {
        a.set_option(reusePort(true), ec);
    }
    if (at.address().is_v6() && at.address().is_unspecified()) {
        a.set_option(asio::ip::v6_only(false), ec);
    }
    if (a.bind(at, ec); ec) {
        a.close(ec);
        return Fail("bind: " + lowerFirst(ec.message()));
    }
    if (share) {
        if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
            a.close(ec);
            return Fail("listen: " + lowerFirst(ec.message()));
        }
    }
    return {};
}

void serverCore::endServing(ending why, std::string text) {
    std::lock_guard lock(mu);
    if (end != ending::none) {
        return;
    }
    end = why;
    failure = std::move(text);
    closing.store(true);
    for (auto& w : workers) {
        asio::post(w->ioc, [wp = w.get()] { wp->shutdown(); });
    }
}

Result<void> serverCore::bindAll(const std::vector<tcp::endpoint>& endpoints, uint16_t wanted) {
    std::string lastError = "no address to listen on";
    for (const tcp::endpoint& at : endpoints) {
        // A socket sharing its port would quietly join another server's
        // group, so a taken port is found with a socket that shares nothing.
        if (wanted != 0) {
            asio::io_context probeContext{1};
            tcp::acceptor probe(probeContext);
            if (auto r = openAcceptor(probe, at, false); !r) {
                lastError = r.error().Message;
                if (lastError.starts_with("socket:")) {
                    continue;  // no such address family here; try the next
                }
                return Fail(lastError);
            }
        }
        std::vector<std::unique_ptr<worker>> group;
        tcp::endpoint bound = at;
        const size_t count = workerCount();
        Result<void> r;
        for (size_t i = 0; i < count && r; ++i) {
            group.push_back(std::make_unique<worker>(*this));
            r = openAcceptor(group.back()->acceptor, bound, true);
            if (r && i == 0) {
                error_code ec;
                bound.port(group.back()->acceptor.local_endpoint(ec).port());
            }
        }
        if (!r) {
            lastError = r.error().Message;
            if (group.size() == 1 && lastError.starts_with("socket:")) {
                continue;
            }
            return Fail(lastError);
        }
        workers = std::move(group);
        port.store(bound.port());
        return {};
    }
    return Fail(lastError);
}

}  // namespace

struct Server::Impl : serverCore {
    using serverCore::serverCore;
};

Server::Server(ServerConfig config) : impl(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() { (void)Close(); }

Result<uint16_t> Server::Listen() {
    std::lock_guard lock(impl->mu);
    if (impl->end == serverCore::ending::closed) {
        return Fail("http: Server closed");
    }
    if (!impl->workers.empty()) {
        return Fail("http: server already listening");
    }
    const std::string prefix = "listen tcp " + impl->config.Addr + ": ";
    auto hostPort = SplitHostPort(impl->config.Addr);
    if (!hostPort) {
        return Fail(prefix + hostPort.error().Message);
    }
    auto port = parsePort(hostPort->Port);
    if (!port) {
        return Fail(prefix + port.error().Message);
    }
    auto endpoints = candidates(hostPort->Host, *port);
    if (!endpoints) {
        return Fail(prefix + endpoints.error().Message);
    }
    if (auto r = impl->bindAll(*endpoints, *port); !r) {
        return Fail(prefix + r.error().Message);
    }
    return impl->port.load();
}

ServeOutcome Server::Serve() {
    {
        std::lock_guard lock(impl->mu);
        if (impl->end == serverCore::ending::closed) {
            return ServeOutcome{true, {}};
        }
        if (impl->end == serverCore::ending::failed) {
            return ServeOutcome{false, impl->failure};
        }
        if (impl->workers.empty()) {
            return ServeOutcome{false, "http: Serve called before Listen"};
        }
        if (impl->serving) {
            return ServeOutcome{false, "http: Serve called twice"};
        }
        impl->serving = true;
        for (auto& w : impl->workers) {
            asio::co_spawn(w->ioc, acceptLoop(*w), asio::detached);
        }
    }
    // The workers are fixed once serving starts, so they are read unlocked.
    for (size_t i = 1; i < impl->workers.size(); ++i) {
        worker* w = impl->workers[i].get();
        w->thread = std::thread([w] { w->run(); });
    }
    impl->workers[0]->run();
    for (size_t i = 1; i < impl->workers.size(); ++i) {
        impl->workers[i]->thread.join();
    }
    std::lock_guard lock(impl->mu);
    if (impl->end == serverCore::ending::closed) {
        return ServeOutcome{true, {}};
    }
    return ServeOutcome{false, impl->failure.empty() ? "http: serving ended" : impl->failure};
}

ServeOutcome Server::ListenAndServe() {
    {
        std::lock_guard lock(impl->mu);
        if (impl->end == serverCore::ending::closed) {
            return ServeOutcome{true, {}};
        }
    }
    if (auto r = Listen(); !r) {
        return ServeOutcome{false, r.error().Message};
    }
    return Serve();
}

Result<void> Server::Close() {
    impl->endServing(serverCore::ending::closed, {});
    return {};
}

uint16_t Server::Port() const { return impl->port.load(); }

}  // namespace http
