#include "platform/http/server.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/connection-response.hpp"
#include "platform/http/listen-sockets.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/request-rules.hpp"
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
                co_return WellFormedRequestLine(data) ? 505 : 400;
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
        if (const int status = CheckRequestHeader(request); status != 0) {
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
        response.Begin(request.Method == "HEAD", request.ProtoMinor, WantsKeepAlive(request));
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
    const std::string answer = OwnAnswer(status);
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
            if (ec.category() != boost::system::system_category() || !TemporaryAcceptError(ec.value())) {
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
        try {
            auto c = std::make_shared<connection>(w, std::move(socket));
            w.add(c.get());
            asio::co_spawn(w.ioc, runConnection(std::move(c)), asio::detached);
        } catch (...) {
            // Out of memory for this one connection; it is dropped, and
            // accepting goes on for the others.
        }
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
    auto sockets = OpenListenSockets(impl->config.Addr, workerCount());
    if (!sockets) {
        return std::unexpected(sockets.error());
    }
    const tcp protocol = sockets->IPv6() ? tcp::v6() : tcp::v4();
    const uint16_t port = sockets->Port();
    std::vector<int> fds = sockets->Release();
    std::vector<std::unique_ptr<worker>> group;
    for (size_t i = 0; i < fds.size(); ++i) {
        group.push_back(std::make_unique<worker>(*impl));
        error_code ec;
        group.back()->acceptor.assign(protocol, fds[i], ec);
        if (ec) {
            for (size_t j = i; j < fds.size(); ++j) {
                ::close(fds[j]);
            }
            return Fail("listen tcp " + impl->config.Addr + ": " + lowerFirst(ec.message()));
        }
    }
    impl->workers = std::move(group);
    impl->port.store(port);
    return port;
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
