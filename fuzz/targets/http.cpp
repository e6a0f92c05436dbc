// The HTTP server with the program's routing, fed over a socket.
//
// One server runs for the whole process on 127.0.0.1 (a free port), with the
// router the program builds: a zone for example.org with page contents,
// ranges and entity tags, a zone for pkg.test:8080, the catch-all for every
// other host, and the identification headers. Each input is sent on a new
// connection (with Nagle off, each request's last byte in a send of its
// own), the sending side is shut once every request that can be answered
// has been, and everything the server answers is read until it closes the
// connection.
//
// An input starting with "R" is sent as it is (after the "R"). Any other
// input describes requests, one per field (fields are separated by 0x1f):
//   byte 0: method (GET, HEAD, POST, OPTIONS, get, PUT) and host (example.org,
//           EXAMPLE.ORG, pkg.test:8080, unknown.test, none);
//   byte 1: an extra header (none, Range, If-None-Match, If-Range,
//           Connection: close, If-Modified-Since);
//   then the target, a line feed and the extra header's value.
// Bytes a request line or a header cannot carry are dropped, so every
// request is well-formed; the target may still be one the server refuses.
//
// Properties:
// - the server never crashes, and closes the connection within a bounded
//   time once the client has sent everything;
// - for generated requests, each is answered while the client keeps its
//   side open: none waits for the end of the input;
// - what comes back is a sequence of well-formed responses, each with a
//   Date header and a body framed exactly by its Content-Length (none for
//   HEAD and 304); for generated requests there is one response per request,
//   in order, until one that closes the connection;
// - routing: a request whose target does not parse is refused before
//   routing (no identification headers); an unclean path gets 301 with a
//   Location and no identification headers; a zone's host gets its page
//   (200, 206, 304, 412 or 416 for GET and HEAD, 405 or 200 otherwise), and
//   any other host 404 "Domain Not Allowed" for GET, with the
//   identification headers;
// - after any input a fresh connection still gets a correct page, and the
//   server holds no more sockets than before.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "conf/listen.hpp"
#include "conf/zone.hpp"
#include "fuzz-support.hpp"
#include "platform/base/ascii.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/http/url.hpp"
#include "platform/pathutil/pathutil.hpp"
#include "web/web.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than the server's read timeout, so a connection the server keeps
// open past it is a finding, not a slow run.
constexpr auto connectionLimit = std::chrono::seconds(8);

struct Running {
    web::Assembly assembly;
    std::unique_ptr<http::Server> server;
    uint16_t port = 0;
};

Running* running = nullptr;

void start() {
    conf::ZoneYaml main;
    main.Name = "Example & <Tools>";
    main.Domains = {"Example.org"};
    main.CssURL = "/static/site.css";
    main.HavePageContents = true;
    main.BasePath = "example.org";
    main.BasePrefixURL = "https://code.example.net";
    main.SuffixDirectoryURL = "src/branch/main{/dir}";
    main.SuffixFileURL = "src/branch/main{/dir}/{file}#L{line}";
    main.RangeSupported = true;
    main.CacheSettings.MaxAge = 60;
    main.CacheSettings.NotModifiedResponseUsingETags = true;
    main.CacheSettings.NotModifiedResponseUsingLastModified = true;
    conf::ZoneYaml second;
    second.Domains = {"pkg.test:8080"};
    second.BasePath = "pkg.test/go";
    second.UsernameProvided = true;

    conf::ListenYaml listen;
    listen.Identify = true;
    auto* r = new Running;
    r->assembly = web::Assemble(listen, {main, second});
    const http::Router* router = r->assembly.Router.get();
    r->server = std::make_unique<http::Server>(http::ServerConfig{
        .Addr = "127.0.0.1:0",
        .Handler = [router](http::ResponseWriter& w, const http::Request& req) { router->ServeHTTP(w, req); },
        .ReadTimeout = std::chrono::seconds(2),
        .WriteTimeout = std::chrono::seconds(2),
    });
    const Result<uint16_t> port = r->server->Listen();
    FUZZ_CHECK(port.has_value(), port ? "" : port.error().Message);
    r->port = *port;
    std::thread([server = r->server.get()] { (void)server->Serve(); }).detach();
    running = r;
}

// Exchanged is what came back on a connection: the bytes, and whether the
// server answered all it was asked for before the input ended.
struct Exchanged {
    std::string bytes;
    bool answeredOpen = true;
};

// exchange sends bytes on a new connection, each send ending at the next of
// cuts, and reads until the server closes; once all is sent, the sending
// side is shut when answered says the bytes read so far answer everything,
// or when the server has not answered in time. nullopt when the server does
// not close in time.
std::optional<Exchanged> exchange(std::string_view bytes, const std::vector<size_t>& cuts = {},
                                  const std::function<bool(std::string_view)>& answered = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(running->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Thousands of short connections a second would use up the ephemeral
    // ports if each closed socket waited out TIME_WAIT: the client, which
    // closes first, drops its side at once instead.
    const linger drop{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // libFuzzer's timeout alarm interrupts system calls; an interrupted
    // connect goes on by itself and is waited for.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        if (err == EINTR || err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        FUZZ_CHECK(err == 0, std::string("connecting to the server: ") + std::strerror(err));
    }

    // Past the read timeout, a request still unanswered waits for the end
    // of the input.
    const auto openLimit = Clock::now() + std::chrono::seconds(3);
    const auto deadline = Clock::now() + connectionLimit;
    Exchanged got;
    std::string& out = got.bytes;
    size_t sent = 0;
    size_t cut = 0;
    bool shut = false;
    char buf[16384];
    while (true) {
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (sent == bytes.size() && !shut) {
            const bool done = !answered || answered(out);
            if (done || now >= openLimit) {
                got.answeredOpen = done;
                ::shutdown(fd, SHUT_WR);
                shut = true;
            }
        }
        const auto wait = shut ? left : std::min<long>(left, 20);
        pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, static_cast<int>(wait)) <= 0) {
            continue;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Closed, or reset after the server gave up on us.
                got.answeredOpen = shut || !answered || answered(out);
                break;
            }
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (p.revents & POLLOUT) {
            while (cut < cuts.size() && cuts[cut] <= sent) {
                ++cut;
            }
            const size_t until = cut < cuts.size() ? cuts[cut] : bytes.size();
            const ssize_t n = ::send(fd, bytes.data() + sent, until - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                sent = bytes.size();  // the server closed its side: stop sending
            } else {
                sent += static_cast<size_t>(n);
            }
        }
    }
    ::close(fd);
    return got;
}

struct Response {
    std::string version;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string_view> Get(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (ascii::EqualFold(n, name)) {
                return v;
            }
        }
        return std::nullopt;
    }
};

// readResponse takes one response off the front of stream; headOnly says
// whether the request was HEAD, whose response has no body.
Response readResponse(std::string_view& stream, bool headOnly, const std::string& context) {
    Response r;
    const size_t end = stream.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos, context + "\nan unterminated response head");
    // Each line of the head, the last one too, ends in CR LF.
    const std::string_view head = stream.substr(0, end + 2);
    stream.remove_prefix(end + 4);
    std::vector<std::string_view> lines = fuzz::Split(head, '\n');
    lines.pop_back();
    const std::string_view statusLine = lines[0];
    FUZZ_CHECK((statusLine.starts_with("HTTP/1.1 ") || statusLine.starts_with("HTTP/1.0 ")) &&
                   statusLine.size() >= 13 && statusLine.ends_with('\r'),
               context + "\nstatus line " + fuzz::Quoted(statusLine));
    r.version = statusLine.substr(0, 8);
    const std::string_view code = statusLine.substr(9, 3);
    FUZZ_CHECK(code.find_first_not_of("0123456789") == std::string_view::npos && statusLine[12] == ' ',
               context + "\nstatus line " + fuzz::Quoted(statusLine));
    r.status = std::stoi(std::string(code));
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        FUZZ_CHECK(line.ends_with('\r'), context + "\na header line without CR: " + fuzz::Quoted(line));
        line.remove_suffix(1);
        const size_t colon = line.find(": ");
        FUZZ_CHECK(colon != std::string_view::npos && colon > 0, context + "\nheader line " + fuzz::Quoted(line));
        for (char c : line) {
            FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0', context + "\nheader line " + fuzz::Quoted(line));
        }
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    FUZZ_CHECK(r.Get("Date").has_value(), context + "\nno Date header");
    const std::optional<std::string_view> length = r.Get("Content-Length");
    FUZZ_CHECK(!r.Get("Transfer-Encoding"), context + "\nan unexpected Transfer-Encoding");
    if (r.status == 304 || r.status == 204 || r.status < 200) {
        FUZZ_CHECK(!length && !r.Get("Content-Type"), context + "\nframing headers on a " + std::to_string(r.status));
        return r;
    }
    if (headOnly) {
        return r;
    }
    FUZZ_CHECK(length && !length->empty() && length->find_first_not_of("0123456789") == std::string_view::npos,
               context + "\nno usable Content-Length on a " + std::to_string(r.status));
    const size_t n = std::stoull(std::string(*length));
    FUZZ_CHECK(stream.size() >= n, context + "\nthe body is shorter than its Content-Length " + std::string(*length));
    r.body = stream.substr(0, n);
    stream.remove_prefix(n);
    return r;
}

bool closesConnection(const Response& r) {
    const std::optional<std::string_view> c = r.Get("Connection");
    return c && ascii::EqualFold(*c, "close");
}

constexpr std::string_view methods[] = {"GET", "HEAD", "POST", "OPTIONS", "get", "PUT"};
constexpr std::string_view hosts[] = {"example.org", "EXAMPLE.ORG", "pkg.test:8080", "unknown.test", ""};

struct Planned {
    std::string method;
    std::string host;  // empty: no Host header
    std::string target;
    std::string header;  // an extra header line, or empty
};

std::string keepOnly(std::string_view s, bool allowSpace) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b > 0x20 && b < 0x7f) || (allowSpace && b == ' ')) {
            out.push_back(c);
        }
    }
    return out;
}

Planned plan(std::string_view field) {
    Planned p;
    const auto b0 = field.empty() ? 0 : static_cast<unsigned char>(field[0]);
    const auto b1 = field.size() < 2 ? 0 : static_cast<unsigned char>(field[1]);
    p.method = methods[b0 % 6];
    p.host = hosts[(b0 / 6) % 5];
    const std::string_view rest = field.size() < 2 ? std::string_view() : field.substr(2);
    const size_t lf = rest.find('\n');
    p.target = keepOnly(rest.substr(0, lf), false);
    if (p.target.empty()) {
        p.target = "/";
    }
    const std::string value = keepOnly(lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1), true);
    switch (b1 % 6) {
        case 1:
            p.header = "Range: " + value;
            break;
        case 2:
            p.header = "If-None-Match: " + value;
            break;
        case 3:
            p.header = "If-Range: " + value;
            break;
        case 4:
            p.header = "Connection: close";
            break;
        case 5:
            p.header = "If-Modified-Since: " + value;
            break;
        default:
            break;
    }
    return p;
}

std::string wire(const Planned& p) {
    std::string s = p.method + " " + p.target + " HTTP/1.1\r\n";
    if (!p.host.empty()) {
        s += "Host: " + p.host + "\r\n";
    }
    if (!p.header.empty()) {
        s += p.header + "\r\n";
    }
    return s + "\r\n";
}

bool uriChars(std::string_view target) {
    for (char c : target) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// routedClean tells whether the router routes the path as it is.
bool routedClean(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    std::string clean = pathutil::Clean(path);
    if (path.back() == '/' && clean != "/") {
        clean.push_back('/');
    }
    return clean == path;
}

// checkAnswer weighs one response against the request it answers; false
// when nothing more can follow on the connection.
bool checkAnswer(const Planned& p, const Response& r, const std::string& context) {
    const bool identified = r.Get("X-Friendly") == std::optional<std::string_view>("True");
    if (p.target == "*" && p.method == "OPTIONS") {
        // The server's own answer; without a Host an HTTP/1.1 request is
        // malformed whatever it asks.
        FUZZ_CHECK(r.status == (p.host.empty() ? 400 : 200) && !identified, context);
        return !closesConnection(r);
    }
    const Result<http::URL> url = http::ParseRequestTarget(p.target);
    if (!url || p.host.empty()) {
        // Refused by the server itself (no Host on HTTP/1.1, bad target).
        FUZZ_CHECK(r.status >= 400 && !identified, context);
        return !closesConnection(r);
    }
    if (r.status == 400 && !identified && !uriChars(p.target)) {
        // A byte that no URI may hold: refusing the target is the server's
        // right, though it need not.
        return !closesConnection(r);
    }
    if (!routedClean(url->Path)) {
        FUZZ_CHECK(r.status == 301 && !identified && r.Get("Location").has_value() && r.body.empty(), context);
        return !closesConnection(r);
    }
    FUZZ_CHECK(identified, context + "\nno identification headers on a routed answer");
    const std::string host = url->Host.empty() ? p.host : url->Host;
    const std::string hostNoPort = host.substr(0, host.find(':'));
    const bool zone = hostNoPort == "example.org" || host == "pkg.test:8080";
    const bool getOrHead = p.method == "GET" || p.method == "HEAD";
    if (!getOrHead) {
        FUZZ_CHECK(
            r.status == (p.method == "OPTIONS" ? 200 : 405) && r.Get("Allow") == "OPTIONS, GET, HEAD" && r.body.empty(),
            context);
        return !closesConnection(r);
    }
    if (!zone) {
        FUZZ_CHECK(r.status == 404, context);
        if (p.method == "GET") {
            FUZZ_CHECK(r.body == "Domain Not Allowed\r\n", context);
        }
        return !closesConnection(r);
    }
    FUZZ_CHECK(r.status == 200 || r.status == 206 || r.status == 304 || r.status == 412 || r.status == 416, context);
    if (r.status == 200 && p.method == "GET") {
        FUZZ_CHECK(r.body.starts_with("<!DOCTYPE html>\n") && r.body.ends_with("</html>") &&
                       r.body.find("<meta name=\"go-import\" content=\"") != std::string::npos,
                   context);
    }
    return !closesConnection(r);
}

std::string showExchange(std::string_view sent, std::string_view got) {
    return "sent " + fuzz::Quoted(sent) + "\ngot " + fuzz::Quoted(got.substr(0, 4000));
}

// answersAll tells whether stream holds a whole answer to each planned
// request, or whole answers up to one that closes the connection.
bool answersAll(std::string_view stream, const std::vector<Planned>& planned) {
    for (const Planned& p : planned) {
        const size_t end = stream.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view head = stream.substr(0, end + 2);
        stream.remove_prefix(end + 4);
        const int status = head.size() > 12 ? std::atoi(std::string(head.substr(9, 3)).c_str()) : 0;
        size_t length = 0;
        bool closes = false;
        for (std::string_view line : fuzz::Split(head, '\n')) {
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            const size_t colon = line.find(':');
            const std::string_view name = line.substr(0, colon);
            const std::string_view value =
                colon == std::string_view::npos ? "" : ascii::TrimBlanks(line.substr(colon + 1));
            if (ascii::EqualFold(name, "Content-Length")) {
                length = std::strtoull(std::string(value).c_str(), nullptr, 10);
            } else if (ascii::EqualFold(name, "Connection")) {
                closes = ascii::EqualFold(value, "close");
            }
        }
        if (p.method == "HEAD" || status == 304 || status == 204 || status < 200) {
            length = 0;
        }
        if (stream.size() < length) {
            return false;
        }
        stream.remove_prefix(length);
        if (closes) {
            return true;
        }
    }
    return true;
}

void checkPlanned(std::string_view data) {
    fuzz::Fields in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    std::vector<Planned> planned;
    std::string bytes;
    std::vector<size_t> cuts;
    for (int i = 0; i < 32; ++i) {
        const std::string_view field = in.Next();
        if (field.empty() && i > 0) {
            break;
        }
        planned.push_back(plan(field));
        bytes += wire(planned.back());
        cuts.push_back(bytes.size() - 1);
        cuts.push_back(bytes.size());
    }
    const std::optional<Exchanged> exchanged =
        exchange(bytes, cuts, [&planned](std::string_view got) { return answersAll(got, planned); });
    FUZZ_CHECK(exchanged.has_value(), "the server kept the connection open\n" + showExchange(bytes, ""));
    const std::string* got = &exchanged->bytes;
    FUZZ_CHECK(exchanged->answeredOpen,
               "the requests were not all answered while the input stayed open\n" + showExchange(bytes, *got));
    std::string_view stream = *got;
    for (size_t i = 0; i < planned.size(); ++i) {
        const std::string context =
            "request " + std::to_string(i) + " " + fuzz::Quoted(wire(planned[i])) + "\n" + showExchange(bytes, *got);
        FUZZ_CHECK(!stream.empty(), context + "\nno answer");
        const Response r = readResponse(stream, planned[i].method == "HEAD", context);
        if (!checkAnswer(planned[i], r, context)) {
            return;
        }
    }
    FUZZ_CHECK(stream.empty(), "bytes after the last answer\n" + showExchange(bytes, *got));
}

void checkRaw(std::string_view bytes) {
    const std::optional<Exchanged> exchanged = exchange(bytes);
    FUZZ_CHECK(exchanged.has_value(), "the server kept the connection open\n" + showExchange(bytes, ""));
    const std::string* got = &exchanged->bytes;
    if (got->empty()) {
        return;
    }
    // A HEAD among the requests would leave the bodies unframed, so only
    // the first answer is read when one may be there.
    std::string_view stream = *got;
    const bool mayHoldHead = bytes.find("HEAD") != std::string_view::npos;
    do {
        const Response r = readResponse(stream, false, showExchange(bytes, *got));
        if (closesConnection(r)) {
            FUZZ_CHECK(stream.empty(), "bytes after an answer that closes\n" + showExchange(bytes, *got));
        }
    } while (!mayHoldHead && !stream.empty());
}

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Set once the server is up; every connection of an input has ended by the
// time the next input runs, so the count must come back to about this.
size_t baselineDescriptors = 0;

void checkStillServing() {
    const std::string request = "GET /repo/sub?go-get=1 HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\n\r\n";
    const std::optional<Exchanged> exchanged = exchange(request);
    FUZZ_CHECK(exchanged.has_value(), "a plain request was not answered in time");
    const std::string* got = &exchanged->bytes;
    std::string_view stream = *got;
    const Response r = readResponse(stream, false, showExchange(request, *got));
    FUZZ_CHECK(r.status == 200 &&
                   r.body.find("content=\"example.org/repo git https://code.example.net/repo\"") != std::string::npos,
               "a plain request after the input: " + showExchange(request, *got));
    if (baselineDescriptors == 0) {
        baselineDescriptors = openDescriptors();
    }
    // The server may still be draining and closing the last connections on
    // its own threads, the more so on a loaded machine: only a count that
    // stays up is a leak.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    size_t open = openDescriptors();
    while (open > baselineDescriptors + 16 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = openDescriptors();
    }
    FUZZ_CHECK(open <= baselineDescriptors + 16,
               "open descriptors grew from " + std::to_string(baselineDescriptors) + " to " + std::to_string(open));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::signal(SIGPIPE, SIG_IGN);
    start();
    checkStillServing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t runs = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with("R")) {
        checkRaw(bytes.substr(1));
    } else {
        checkPlanned(bytes);
    }
    if (++runs % 64 == 0) {
        checkStillServing();
    }
    return 0;
}
