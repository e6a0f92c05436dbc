// Load generator for the soak run (scripts/soak.sh): several connections
// on threads of their own send a mix of GET, HEAD, conditional and range
// requests, pipelined at random depths, for a given time, and check every
// answer byte for byte against the pages fetched at the start. It talks
// through the tests' own client (support/wire-client), so the soak reads
// answers exactly as the wire tests do.
//
//   velmora-soak --port P --host H --seconds N [--connections C]
//   velmora-soak --free-port        prints a loopback port free right now
//   velmora-soak --wait P H         waits until the server on P answers
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/wire-client.hpp"
#include "web/utils/limits.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::WireClient;
using testsupport::WireResponse;

// A page as served before the load starts. Workers share these without a lock, so they must not
// change once the threads run; the two validators are sent back in conditional requests.
struct page {
    std::string target;
    std::string body;
    std::string etag;
    std::string lastModified;
};

// exchange is one request of the mix and the answer it must get.
struct exchange {
    // Labels the request in the counts and in error messages; it has no influence on the checks.
    std::string kind;
    std::string request;
    // Reading needs this as well as checking: a HEAD answer may state a Content-Length with no
    // body behind it.
    bool head = false;
    // Set on the last request of a connection when it asks the server to close.
    bool closes = false;
    int status = 200;
    std::string body;                                          // the exact body expected
    std::vector<std::pair<std::string, std::string>> headers;  // each must be present with this value
    std::vector<std::pair<int64_t, int64_t>> parts;            // multipart: first and last byte of each part
    int64_t pageLength = 0;
};

// Each line in extra must end in CRLF itself. The final CRLF is the blank line that ends the head,
// and worker relies on it being the last two bytes when it inserts another header.
std::string requestFor(const std::string& host, const std::string& target, const std::string& extra,
                       const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// validRange gives a byte range the server must serve, as text, and its bytes.
std::pair<std::string, std::pair<int64_t, int64_t>> validRange(std::mt19937_64& random, int64_t len) {
    // Needs len of at least 2, which fetch ensures: with 1 the first case would take a remainder
    // by zero. Both ends returned are inclusive.
    switch (random() % 3) {
        case 0: {  // first-last, first strictly below last
            const int64_t first = static_cast<int64_t>(random() % static_cast<uint64_t>(len - 1));
            // For len 10, first is 0 to 8, and first 8 leaves a remainder by 1, so last can only
            // be 9.
            const int64_t last = first + 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(len - 1 - first));
            return {std::to_string(first) + "-" + std::to_string(last), {first, last}};
        }
        case 1: {  // first-
            const int64_t first = static_cast<int64_t>(random() % static_cast<uint64_t>(len));
            return {std::to_string(first) + "-", {first, len - 1}};
        }
        default: {  // -suffix
            // A suffix counts bytes from the end and is at least 1, as a suffix of 0 selects
            // nothing. For len 10, n 3 gives bytes 7 to 9.
            const int64_t n = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(len));
            return {"-" + std::to_string(n), {len - n, len - 1}};
        }
    }
}

std::string contentRange(std::pair<int64_t, int64_t> r, int64_t len) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.second) + "/" + std::to_string(len);
}

exchange pick(std::mt19937_64& random, const std::string& host, const std::vector<page>& pages) {
    const page& p = pages[random() % pages.size()];
    const int64_t len = static_cast<int64_t>(p.body.size());
    exchange e;
    e.pageLength = len;
    switch (random() % 12) {
        case 0:
        case 1:
            e.kind = "GET";
            e.request = requestFor(host, p.target, "");
            e.body = p.body;
            e.headers = {{"Etag", p.etag}, {"Last-Modified", p.lastModified}, {"Accept-Ranges", "bytes"}};
            break;
        case 2:
            e.kind = "HEAD";
            e.request = requestFor(host, p.target, "", "HEAD");
            e.head = true;
            e.headers = {{"Etag", p.etag}, {"Content-Length", std::to_string(len)}};
            break;
        case 3:
            e.kind = "If-None-Match";
            e.request = requestFor(host, p.target, "If-None-Match: " + p.etag + "\r\n");
            e.status = 304;
            e.headers = {{"Etag", p.etag}};
            break;
        case 4:
            e.kind = "If-Modified-Since";
            e.request = requestFor(host, p.target, "If-Modified-Since: " + p.lastModified + "\r\n");
            e.status = 304;
            e.headers = {{"Etag", p.etag}};
            break;
        case 5:
        case 6: {
            const auto [text, r] = validRange(random, len);
            e.kind = "one range";
            e.request = requestFor(host, p.target, "Range: bytes=" + text + "\r\n");
            e.status = 206;
            e.body = p.body.substr(static_cast<size_t>(r.first), static_cast<size_t>(r.second - r.first + 1));
            e.headers = {{"Content-Range", contentRange(r, len)}, {"Etag", p.etag}};
            break;
        }
        case 7:
        case 8: {
            e.kind = "multipart";
            const int n = 2 + static_cast<int>(random() % 4);
            std::string list;
            for (int i = 0; i < n; ++i) {
                const auto [text, r] = validRange(random, len);
                list += (i ? "," : "") + text;
                e.parts.push_back(r);
            }
            e.request = requestFor(host, p.target, "Range: bytes=" + list + "\r\n");
            e.status = 206;
            e.body = p.body;  // the parts are cut from it when checking
            int64_t total = 0;
            for (const auto& [first, last] : e.parts) {
                total += last - first + 1;
            }
            if (total > web::utils::limits::MaxRangePages * len) {
                // Parts adding up to more than that are not served as asked.
                e.kind = "ranges past the bounds";
                e.status = 200;
                e.parts.clear();
            }
            break;
        }
        case 9: {
            const auto [text, r] = validRange(random, len);
            const bool same = random() % 2 == 0;
            e.kind = same ? "If-Range match" : "If-Range mismatch";
            e.request = requestFor(host, p.target,
                                   "Range: bytes=" + text + "\r\nIf-Range: " + (same ? p.etag : "\"0\"") + "\r\n");
            if (same) {
                e.status = 206;
                e.body = p.body.substr(static_cast<size_t>(r.first), static_cast<size_t>(r.second - r.first + 1));
                e.headers = {{"Content-Range", contentRange(r, len)}};
            } else {
                e.body = p.body;
            }
            break;
        }
        case 10:
            e.kind = "unsatisfiable";
            e.request = requestFor(host, p.target, "Range: bytes=" + std::to_string(len) + "-\r\n");
            e.status = 416;
            e.headers = {{"Content-Range", "bytes */" + std::to_string(len)}, {"Content-Length", "0"}};
            break;
        default:
            e.kind = "unknown host";
            e.request = requestFor("unknown.invalid", p.target, "");
            e.status = 404;
            e.body = "Domain Not Allowed\r\n";
            break;
    }
    return e;
}

// wrongWith gives what is wrong with answer r to e, or "" when it is right.
// A body that HEAD or 304 must not carry shows up as a malformed next answer.
std::string wrongWith(const exchange& e, const WireResponse& r) {
    // The checks go from protocol and status to headers and body, and the first mismatch is the
    // one reported, so a wrong status is not hidden behind the body differences it causes.
    if (r.Proto != "HTTP/1.1") {
        return "protocol " + r.Proto;
    }
    if (r.Status != e.status) {
        return "status " + std::to_string(r.Status) + ", want " + std::to_string(e.status);
    }
    for (const auto& [name, value] : e.headers) {
        const bool present = r.HasHeader(name);
        if (!present || r.Header(name) != value) {
            return name + " " + (present ? "\"" + r.Header(name) + "\"" : "missing") + ", want \"" + value + "\"";
        }
    }
    // These answers end here because a Content-Length in them describes a body that is not sent,
    // and comparing it with the bytes read would fail.
    if (e.head || e.status == 304) {
        return "";
    }
    if (!r.HasHeader("Content-Length") || r.Header("Content-Length") != std::to_string(r.Body.size())) {
        return "Content-Length does not match the body";
    }
    if (e.parts.empty()) {
        return r.Body == e.body ? "" : "body differs (" + std::to_string(r.Body.size()) + " bytes)";
    }
    const std::string type = r.Header("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    // The server picks the boundary, so its text cannot be known beforehand; only its length of 60
    // is fixed here, and the text is then taken from the header to rebuild the body.
    if (type.compare(0, prefix.size(), prefix) != 0 || type.size() != prefix.size() + 60) {
        return "Content-Type \"" + type + "\"";
    }
    const std::string b = type.substr(prefix.size());
    std::string want;
    for (size_t i = 0; i < e.parts.size(); ++i) {
        const auto [first, last] = e.parts[i];
        // The CRLF before a later delimiter belongs to the delimiter and not to the bytes of the
        // part before it; the first part has none. Every part repeats the full page length in its
        // Content-Range.
        want += (i ? "\r\n--" : "--") + b + "\r\nContent-Range: " + contentRange(e.parts[i], e.pageLength) +
                "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                e.body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    }
    want += "\r\n--" + b + "--\r\n";
    return r.Body == want ? "" : "multipart body differs";
}

// Shared by all workers. The counters are atomic and need no lock; mu guards firstErrors and
// byKind. main reads those two without it, which is sound only after every thread has been joined.
struct totals {
    std::atomic<long> requests{0};
    std::atomic<long> errors{0};
    std::atomic<long> connections{0};
    std::mutex mu;
    std::vector<std::string> firstErrors;
    std::map<std::string, long> byKind;

    // Called once by a worker as it ends, with counts it kept privately, so the lock is not
    // contended on each request.
    void add(const std::map<std::string, long>& counts) {
        std::lock_guard lock(mu);
        for (const auto& [k, n] : counts) {
            byKind[k] += n;
        }
    }

    // Every error is counted, since the exit status depends on it, but only the first ten texts
    // are kept so that a broken server does not fill memory and output.
    void error(const std::string& what) {
        ++errors;
        std::lock_guard lock(mu);
        if (firstErrors.size() < 10) {
            firstErrors.push_back(what);
        }
    }
};

void worker(uint16_t port, const std::string& host, const std::vector<page>& pages, Clock::time_point end,
            unsigned seed, totals& t) {
    // The seed fixes the sequence of draws for a worker, though timing still decides how far it
    // gets.
    std::mt19937_64 random(seed);
    std::map<std::string, long> counts;
    while (Clock::now() < end) {
        WireClient c(port);
        if (!c.Connected()) {
            t.error(c.Error());
            // Without the pause a server that refuses connections would be hammered in a tight
            // loop, with an error counted each time.
            std::this_thread::sleep_for(100ms);
            continue;
        }
        ++t.connections;
        // Connections live for a random number of requests, so the server
        // also sees steady opening and closing.
        const int life = 1 + static_cast<int>(random() % 300);
        int done = 0;
        bool alive = true;
        while (alive && done < life && Clock::now() < end) {
            // About three batches in four are a single request; the rest draw a depth of 1 to 8.
            // The cap keeps a batch within the life of the connection: with life 10 and done 8, a
            // drawn 5 becomes 2.
            const int depth = std::min(random() % 4 == 0 ? 1 + static_cast<int>(random() % 8) : 1, life - done);
            std::vector<exchange> batch;
            std::string out;
            for (int i = 0; i < depth; ++i) {
                batch.push_back(pick(random, host, pages));
                // True only for the last request of the connection's life, which the cap above
                // makes the last of its batch, so nothing is pipelined behind a close. In the
                // other half of the cases the client simply drops the connection.
                if (done + i + 1 == life && random() % 2 == 0) {
                    // Two bytes before the end is just ahead of the blank line, so the new line
                    // becomes the last header.
                    batch.back().request.insert(batch.back().request.size() - 2, "Connection: close\r\n");
                    batch.back().closes = true;
                    batch.back().headers.emplace_back("Connection", "close");
                }
                out += batch.back().request;
            }
            // The whole batch goes out before any answer is read, which is what makes it
            // pipelined.
            if (!c.Send(out)) {
                t.error("send failed: " + c.Error());
                break;
            }
            // Answers must arrive in the order of the requests, so the batch itself serves as the
            // list of expectations.
            for (const exchange& e : batch) {
                auto r = c.ReadResponse(e.head, 10s);
                ++t.requests;
                ++counts[e.kind];
                if (!r) {
                    t.error(e.kind + ": no answer: " + c.Error());
                    // Once an answer is missing, later bytes can no longer be matched to requests,
                    // so the rest of the batch is given up and a new connection opened.
                    alive = false;
                    break;
                }
                // A wrong answer is counted but does not end the connection. The message quotes
                // only the request line.
                if (const std::string what = wrongWith(e, *r); !what.empty()) {
                    t.error(e.kind + ": " + what + " for " + e.request.substr(0, e.request.find("\r\n")));
                }
                if (e.closes) {
                    // Closed with no further bytes.
                    bool closed = false;
                    // No bytes alone could also mean that the wait ran out, so closed must be set
                    // as well.
                    if (!c.ReadUntilClosed(5s, &closed).empty() || !closed) {
                        t.error(e.kind + ": the connection stayed open after Connection: close");
                    }
                    alive = false;
                }
            }
            done += depth;
        }
    }
    t.add(counts);
}

std::optional<page> fetch(uint16_t port, const std::string& host, const std::string& target) {
    auto r = testsupport::Exchange(port, requestFor(host, target, ""));
    // Refuses pages the mix could not use: validRange needs two bytes, and the conditional
    // requests need both validators. A failed exchange gives the same empty result, which lets
    // --wait simply try again.
    if (!r || r->Status != 200 || r->Body.size() < 2 || !r->HasHeader("Etag") || !r->HasHeader("Last-Modified")) {
        return std::nullopt;
    }
    return page{target, r->Body, r->Header("Etag"), r->Header("Last-Modified")};
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-soak --port P --host H --seconds N [--connections C]\n"
                 "       velmora-soak --free-port\n"
                 "       velmora-soak --wait P H\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--free-port") {
        std::printf("%d\n", testsupport::FreePort());
        return 0;
    }
    if (args.size() == 3 && args[0] == "--wait") {
        const auto port = static_cast<uint16_t>(std::atoi(args[1].c_str()));
        // Up to 200 tries with 50 ms between them, so about ten seconds plus the time the fetches
        // take.
        for (int i = 0; i < 200; ++i) {
            if (fetch(port, args[2], "/repo")) {
                return 0;
            }
            std::this_thread::sleep_for(50ms);
        }
        return 1;
    }
    uint16_t port = 0;
    std::string host;
    int seconds = 60;
    int connections = 8;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--port") {
            port = static_cast<uint16_t>(std::atoi(args[i + 1].c_str()));
        } else if (args[i] == "--host") {
            host = args[i + 1];
        } else if (args[i] == "--seconds") {
            seconds = std::atoi(args[i + 1].c_str());
        } else if (args[i] == "--connections") {
            connections = std::atoi(args[i + 1].c_str());
        } else {
            return usage();
        }
    }
    // atoi gives 0 for text that is no number, so such values end here together with missing ones.
    if (port == 0 || host.empty() || seconds <= 0 || connections <= 0) {
        return usage();
    }

    // The pages of a few package paths, one with a byte that is escaped.
    std::vector<page> pages;
    // All pages are fetched before the first thread starts, and one failure ends the run, since
    // every worker draws from the full list.
    for (const char* target : {"/repo?go-get=1", "/repo/sub/pkg?go-get=1", "/tools/cmd/x", "/my%20repo/a"}) {
        auto p = fetch(port, host, target);
        if (!p) {
            std::fprintf(stderr, "soak: no page for %s\n", target);
            return 1;
        }
        pages.push_back(*p);
    }
    // Relies on the order of the list above: the first two targets are a repository and a package
    // inside it.
    if (pages[0].body != pages[1].body) {
        std::fprintf(stderr, "soak: /repo and /repo/sub/pkg should share one page\n");
        return 1;
    }

    totals t;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        // std::thread copies its arguments, and totals cannot be copied because of its mutex and
        // atomics, hence the wrappers. The objects referred to live in main until the joins below.
        // Seeds 1, 2 and so on give each worker its own mix.
        threads.emplace_back(worker, port, std::cref(host), std::cref(pages), end, static_cast<unsigned>(i + 1),
                             std::ref(t));
    }
    for (auto& th : threads) {
        th.join();
    }
    // Workers finish a batch already begun when the time is up, so the rate uses the time really
    // taken, not the seconds asked for.
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    for (const std::string& e : t.firstErrors) {
        std::fprintf(stderr, "soak: error: %s\n", e.c_str());
    }
    std::string kinds;
    for (const auto& [k, n] : t.byKind) {
        kinds += (kinds.empty() ? "" : ", ") + k + " " + std::to_string(n);
    }
    std::printf("kinds %s\n", kinds.c_str());
    std::printf("requests %ld\nerrors %ld\nconnections %ld\nseconds %.1f\nrequests/s %.0f\n", t.requests.load(),
                t.errors.load(), t.connections.load(), took, static_cast<double>(t.requests.load()) / took);
    // One error of any kind fails the run; 2 is kept for wrong usage.
    return t.errors.load() == 0 ? 0 : 1;
}
