// Micro benchmarks of the request path's pieces, on the in-memory recorder
// or the writer the server reuses per connection, so no socket time is
// mixed in.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
//   ninja -C build-bench velmora_micro && build-bench/bench/velmora_micro
#include <benchmark/benchmark.h>

#include <barrier>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conf/config.hpp"
#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/http/connection-response.hpp"
#include "platform/http/memory-release.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/router.hpp"
#include "platform/pathutil/pathutil.hpp"
#include "platform/yaml/parse.hpp"
#include "web/access-line.hpp"
#include "web/index-page.hpp"
#include "web/page-handler-template-marshal.hpp"
#include "web/page-handler.hpp"
#include "web/page-memo.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/web.hpp"

namespace {

const outputMeta::PackageMetaTagOutputter meta =
    outputMeta::PackageMetaTagOutputter::Build("go.bench.example", "bench", "https://code.example.net",
                                               "src/branch/main{/dir}", "src/branch/main{/dir}/{file}#L{line}", 1);

web::PageHandler zone(bool ranges) {
    web::PageHandler h;
    h.Name = "Benchmark Packages";
    h.CSS = "/static/site.css";
    h.OutputPage = true;
    h.RangeSupported = ranges;
    h.CacheSettings = {3600, true, true};
    h.MetaOutput = &meta;
    return h;
}

http::Request request(std::string path) {
    http::Request r;
    r.Method = "GET";
    r.Url.Path = path;
    r.RequestURI = path + "?go-get=1";
    r.Url.RawQuery = "go-get=1";
    r.Url.ForceQuery = true;
    r.Host = "go.bench.example";
    r.Header.Add("Host", "go.bench.example");
    return r;
}

void BM_ServePage(benchmark::State& state) {
    const auto h = zone(true);
    const auto r = request("/repo/sub");
    for (auto _ : state) {
        http::ResponseRecorder w;
        h.ServeHTTP(w, r);
        benchmark::DoNotOptimize(w.Body.data());
    }
}
BENCHMARK(BM_ServePage);

// serveOnConnection answers r again and again into one writer, reused as a
// connection reuses it.
void serveOnConnection(benchmark::State& state, const web::PageHandler& h, const http::Request& r) {
    http::ConnectionResponse w;
    for (auto _ : state) {
        w.Begin(false, 1, true);
        h.ServeHTTP(w, r);
        w.Finish();
        benchmark::DoNotOptimize(w.Head().data());
        benchmark::DoNotOptimize(w.Body().data());
        w.Release();
    }
}

// BM_ServePageOnConnection answers into the writer the server reuses for a
// connection, head formatting included: the request path's own cost.
void BM_ServePageOnConnection(benchmark::State& state) {
    const auto h = zone(true);
    const auto r = request("/repo/sub");
    serveOnConnection(state, h, r);
}
BENCHMARK(BM_ServePageOnConnection);

// BM_ServeMemoisedPageOnConnection is the same answer for a path this
// worker has served before: no rendering, no SHA-1.
void BM_ServeMemoisedPageOnConnection(benchmark::State& state) {
    auto h = zone(true);
    h.EnableMemo();
    const auto r = request("/repo/sub");
    serveOnConnection(state, h, r);
}
BENCHMARK(BM_ServeMemoisedPageOnConnection);

// BM_ServeColdPageOnConnection is a path the memo does not hold: 1,024
// paths in turn, four times what it keeps, so every one is rendered, its
// SHA-1 taken and put in the memo, then answered.
void BM_ServeColdPageOnConnection(benchmark::State& state) {
    auto h = zone(true);
    h.EnableMemo();
    std::vector<http::Request> requests;
    for (int i = 0; i < 1024; ++i) {
        requests.push_back(request("/repo" + std::to_string(i) + "/sub"));
    }
    http::ConnectionResponse w;
    size_t next = 0;
    for (auto _ : state) {
        w.Begin(false, 1, true);
        h.ServeHTTP(w, requests[next++ % requests.size()]);
        w.Finish();
        benchmark::DoNotOptimize(w.Head().data());
        benchmark::DoNotOptimize(w.Body().data());
        w.Release();
    }
}
BENCHMARK(BM_ServeColdPageOnConnection);

// BM_MemoFind is the memo's lookup alone, in a table a flood has filled.
void BM_MemoFind(benchmark::State& state) {
    web::PageMemo memo(1);
    const std::string tag(42, 't');
    for (int i = 0; i < 10000; ++i) {
        memo.Insert(1, "/flood/" + std::to_string(i), "page", tag);
    }
    memo.Insert(2, "/repo/sub", "page", tag);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memo.Find(2, "/repo/sub"));
    }
}
BENCHMARK(BM_MemoFind);

void BM_RenderPage(benchmark::State& state) {
    const auto h = zone(true);
    for (auto _ : state) {
        web::utils::BufferedWriter page;
        const web::handlerTemplateMarshal model{h, "/repo/sub"};
        benchmark::DoNotOptimize(web::renderPage(model, page));
        benchmark::DoNotOptimize(page.Data.data());
    }
}
BENCHMARK(BM_RenderPage);

// BM_RenderAndDigest is what every page request must pay for, whatever the
// answer: the page rendered afresh and its entity tag.
void BM_RenderAndDigest(benchmark::State& state) {
    const auto h = zone(true);
    for (auto _ : state) {
        web::utils::BufferedWriter page;
        const web::handlerTemplateMarshal model{h, "/repo/sub"};
        benchmark::DoNotOptimize(web::renderPage(model, page));
        benchmark::DoNotOptimize(web::utils::GetValueForETagUsingBufferedWriter(page));
    }
}
BENCHMARK(BM_RenderAndDigest);

void BM_PageDigest(benchmark::State& state) {
    const auto h = zone(true);
    web::utils::BufferedWriter page;
    const web::handlerTemplateMarshal model{h, "/repo/sub"};
    (void)web::renderPage(model, page);
    for (auto _ : state) {
        benchmark::DoNotOptimize(web::utils::GetValueForETagUsingBufferedWriter(page));
    }
}
BENCHMARK(BM_PageDigest);

// BM_Preconditions weighs a request carrying every conditional and range
// header that leaves the answer a whole page.
void BM_Preconditions(benchmark::State& state) {
    const auto start = std::chrono::system_clock::now();
    const std::string tag = "\"29f363f5686ae2bfe167c5ef5a2b0c650876593f\"";
    auto r = request("/repo/sub");
    r.Header.Add("If-None-Match", "\"0000000000000000000000000000000000000000\", W/\"1\"");
    r.Header.Add("If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT");
    r.Header.Add("If-Range", tag);
    r.Header.Add("Range", "bytes=0-99");
    http::ConnectionResponse w;
    for (auto _ : state) {
        w.Begin(false, 1, true);
        const bool next = web::utils::ProcessSupportedPreconditionsForNext(w, r, start, tag, true, true);
        benchmark::DoNotOptimize(next);
        const auto ranges = web::utils::ProcessRangePreconditions(697, w, r, start, tag, true);
        benchmark::DoNotOptimize(ranges.Ranges.data());
        w.Release();
    }
}
BENCHMARK(BM_Preconditions);

// BM_FormatHead is the server's side of a 200: the status line, the
// handler's headers, framing and Date.
void BM_FormatHead(benchmark::State& state) {
    http::ConnectionResponse w;
    for (auto _ : state) {
        w.Begin(false, 1, true);
        http::HeaderMap& h = w.Header();
        h.Set("Content-Length", "697");
        h.Set("Content-Type", "text/html; charset=utf-8");
        h.Set("Last-Modified", "Sun, 20 Dec 2026 06:08:07 GMT");
        h.Set("Cache-Control", "max-age=3600, must-revalidate");
        h.Set("Age", "12");
        h.Set("ETag", "\"29f363f5686ae2bfe167c5ef5a2b0c650876593f\"");
        h.Set("Accept-Ranges", "bytes");
        w.WriteHeader(200);
        w.Finish();
        benchmark::DoNotOptimize(w.Head().data());
        w.Release();
    }
}
BENCHMARK(BM_FormatHead);

void BM_ServeNotModified(benchmark::State& state) {
    const auto h = zone(true);
    http::ResponseRecorder first;
    h.ServeHTTP(first, request("/repo/sub"));
    auto r = request("/repo/sub");
    r.Header.Add("If-None-Match", std::string(first.Sent.Get("Etag")));
    for (auto _ : state) {
        http::ResponseRecorder w;
        h.ServeHTTP(w, r);
        benchmark::DoNotOptimize(w.Code);
    }
}
BENCHMARK(BM_ServeNotModified);

void BM_ServeMultipartRange(benchmark::State& state) {
    const auto h = zone(true);
    auto r = request("/repo/sub");
    r.Header.Add("Range", "bytes=0-99,200-299,-50");
    for (auto _ : state) {
        http::ResponseRecorder w;
        h.ServeHTTP(w, r);
        benchmark::DoNotOptimize(w.Body.data());
    }
}
BENCHMARK(BM_ServeMultipartRange);

void BM_RouteThroughRouter(benchmark::State& state) {
    const auto h = zone(false);
    http::Router router;
    router.AddHostRoute("go.bench.example",
                        [&h](http::ResponseWriter& w, const http::Request& r) { h.ServeHTTP(w, r); });
    router.AddCatchAll([](http::ResponseWriter& w, const http::Request&) { w.WriteHeader(404); });
    const auto r = request("/repo/sub");
    for (auto _ : state) {
        http::ResponseRecorder w;
        router.ServeHTTP(w, r);
        benchmark::DoNotOptimize(w.Code);
    }
}
BENCHMARK(BM_RouteThroughRouter);

void BM_CleanPath(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(pathutil::Clean("/alice/repo/./sub//dir/../pkg/"));
    }
}
BENCHMARK(BM_CleanPath);

void BM_CleanPathAlreadyClean(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(pathutil::Clean("/repo/sub"));
    }
}
BENCHMARK(BM_CleanPathAlreadyClean);

// BM_IsCleanRequestPath is the router's test that spares it the cleaning
// above for nearly every request.
void BM_IsCleanRequestPath(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(http::IsCleanRequestPath("/repo/sub"));
    }
}
BENCHMARK(BM_IsCleanRequestPath);

// One access log line of the benchmark request as wrk sends it, in each
// format: the work the log adds to every answer.
void accessLine(benchmark::State& state, conf::AccessLogFormat format) {
    http::Request r = request("/repo/sub");
    r.Header.Add("User-Agent", "Go-http-client/1.1");
    r.Header.Add("Accept-Encoding", "gzip");
    http::PeerAddress peer;
    peer.Family = AF_INET;
    peer.Bytes[0] = 127;
    peer.Bytes[3] = 1;
    peer.Port = 53266;
    const http::Answered a{.Request = r,
                           .Peer = peer,
                           .Status = 200,
                           .Bytes = 986,
                           .Took = std::chrono::microseconds(161),
                           .At = std::chrono::steady_clock::now(),
                           .Note = {}};
    const auto when = std::chrono::system_clock::now();
    std::string line;
    line.reserve(1024);
    for (auto _ : state) {
        line.clear();
        web::AppendAccessLine(line, format, {a, when, "Benchmark Packages", "go.bench.example/*"});
        benchmark::DoNotOptimize(line.data());
    }
}
void BM_AccessLineJSON(benchmark::State& state) { accessLine(state, conf::AccessLogFormat::Json); }
BENCHMARK(BM_AccessLineJSON);
void BM_AccessLineCombined(benchmark::State& state) { accessLine(state, conf::AccessLogFormat::Combined); }
BENCHMARK(BM_AccessLineCombined);

void BM_HeaderMapSetGet(benchmark::State& state) {
    for (auto _ : state) {
        http::HeaderMap h;
        h.Set("Content-Length", "596");
        h.Set("Content-Type", "text/html; charset=utf-8");
        h.Set("Last-Modified", "Sun, 20 Dec 2026 06:08:07 GMT");
        h.Set("Cache-Control", "max-age=3600, must-revalidate");
        h.Set("Age", "12");
        h.Set("ETag", "\"29f363f5686ae2bfe167c5ef5a2b0c650876593f\"");
        h.Set("Accept-Ranges", "bytes");
        benchmark::DoNotOptimize(h.Get("etag").data());
    }
}
BENCHMARK(BM_HeaderMapSetGet);

// BM_ServeModulePageOnConnection is BM_ServePageOnConnection in a zone
// that lists 64 modules, answers only for them and sends browsers to the
// documentation: a module's page costs its lookups on top of the page.
void BM_ServeModulePageOnConnection(benchmark::State& state) {
    std::vector<outputMeta::Module> modules;
    std::deque<std::string> texts;  // what the modules view until Build copies it
    for (int i = 0; i < 64; ++i) {
        modules.push_back({texts.emplace_back("group/mod" + std::to_string(i)),
                           texts.emplace_back("https://code.example.net/team/go-mod" + std::to_string(i)), "", "", ""});
    }
    const outputMeta::PackageMetaTagOutputter listed = outputMeta::PackageMetaTagOutputter::Build(
        "go.bench.example", "bench", "https://code.example.net", "src/branch/main{/dir}",
        "src/branch/main{/dir}/{file}#L{line}", 1, std::move(modules));
    auto h = zone(true);
    h.MetaOutput = &listed;
    h.ModulesOnly = true;
    h.BrowserURL = "https://pkg.go.dev/{importPath}";
    const auto r = request("/group/mod31/sub/pkg");
    serveOnConnection(state, h, r);
}
BENCHMARK(BM_ServeModulePageOnConnection);

// The index pages of a zone of 10,000 modules: what building them at
// assembly costs, what they hold, and what answering one costs.
constexpr int indexedModules = 10000;

// The modules come in 100 groups, so the zone has the root's index and
// 100 sub-indexes: each module is listed twice.
outputMeta::PackageMetaTagOutputter largeZone() {
    std::vector<outputMeta::Module> listed;
    std::deque<std::string> texts;  // what the modules view until Build copies it
    for (int i = 0; i < indexedModules; ++i) {
        const std::string& path = texts.emplace_back("g" + std::to_string(i % 100) + "/m" + std::to_string(i));
        listed.push_back({path, texts.emplace_back("https://git.example.net/" + path), "", "", ""});
    }
    return outputMeta::PackageMetaTagOutputter::Build("go.bench.example", "", "https://git.example.net", "", "", 1,
                                                      std::move(listed));
}

const outputMeta::PackageMetaTagOutputter largeMeta = largeZone();

web::PageHandler largeZoneHandler() {
    web::PageHandler h = zone(true);
    h.MetaOutput = &largeMeta;
    h.EnableMemo();
    return h;
}

void BM_BuildIndexPages10000(benchmark::State& state) {
    const web::PageHandler h = largeZoneHandler();
    size_t bytes = 0;
    size_t pages = 0;
    for (auto _ : state) {
        const web::IndexPages built = web::BuildIndexPages(h, {.Enabled = true, .Title = "", .Intro = ""});
        bytes = 0;
        for (const auto& [key, page] : built) {
            bytes += page.Page.size();
        }
        pages = built.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildIndexPages10000)->Unit(benchmark::kMillisecond);

http::Request browserRequest(std::string path) {
    http::Request r;
    r.Method = "GET";
    r.Url.Path = path;
    r.RequestURI = path;
    r.Host = "go.bench.example";
    r.Header.Add("Host", "go.bench.example");
    return r;
}

// serveIndex answers a browser's GET for path from the index pages.
void serveIndex(benchmark::State& state, const std::string& path) {
    web::PageHandler h = largeZoneHandler();
    h.Index = web::BuildIndexPages(h, {.Enabled = true, .Title = "", .Intro = ""});
    serveOnConnection(state, h, browserRequest(path));
}

void BM_ServeRootIndex10000(benchmark::State& state) { serveIndex(state, "/"); }
BENCHMARK(BM_ServeRootIndex10000);

void BM_ServeSubIndex10000(benchmark::State& state) { serveIndex(state, "/g42"); }
BENCHMARK(BM_ServeSubIndex10000);

// leaveFreedMemory has each of arenas threads, alive at once so each has
// an allocator arena of its own, allocate and touch blocks of 64 KiB (a
// held request's head) and free them again: the state a burst leaves.
void leaveFreedMemory(int arenas, int blocks) {
    std::barrier allAlive(arenas);
    std::vector<std::thread> threads;
    for (int t = 0; t < arenas; ++t) {
        threads.emplace_back([&] {
            std::vector<std::unique_ptr<char[]>> held;
            for (int b = 0; b < blocks; ++b) {
                held.emplace_back(new char[64 * 1024]);
                std::memset(held.back().get(), 1, 64 * 1024);
            }
            allAlive.arrive_and_wait();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// One release after a burst: arenas arenas, each with blocks blocks freed
// (0: nothing left to release since the last one).
void BM_ReleaseFreedMemory(benchmark::State& state) {
    const int arenas = static_cast<int>(state.range(0));
    const int blocks = static_cast<int>(state.range(1));
    leaveFreedMemory(arenas, 1);
    http::ReleaseFreedMemory();
    for (auto _ : state) {
        state.PauseTiming();
        if (blocks > 0) {
            leaveFreedMemory(arenas, blocks);
        }
        state.ResumeTiming();
        http::ReleaseFreedMemory();
    }
}
BENCHMARK(BM_ReleaseFreedMemory)
    ->Args({16, 0})
    ->Args({16, 32})
    ->Args({64, 0})
    ->Args({64, 8})
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The start-up of a zone with state.range(0) listed modules, as
// bench/scale-config.py writes them: decoding the file, then assembling.
std::string modulesConfig(int64_t n) {
    std::string y =
        "listen:\n  web: 127.0.0.1:0\nzones:\n  - domains: [go.bench.example]\n    basePath: "
        "go.bench.example\n    modules:\n";
    for (int64_t i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        y += "      - path: m" + id + "/tool\n        repository: https://code.example.net/team" +
             std::to_string(i % 100) + "/m" + id + "-tool\n";
    }
    return y;
}

void BM_ParseModules(benchmark::State& state) {
    const std::string text = modulesConfig(state.range(0));
    for (auto _ : state) {
        Result<yaml::Document> doc = yaml::Parse(text);
        benchmark::DoNotOptimize(doc->Root);
    }
}
BENCHMARK(BM_ParseModules)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeModules(benchmark::State& state) {
    const std::string text = modulesConfig(state.range(0));
    for (auto _ : state) {
        Result<conf::ConfigYaml> c = conf::DecodeConfig(text);
        benchmark::DoNotOptimize(c->Zones.data());
    }
}
BENCHMARK(BM_DecodeModules)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AssembleModules(benchmark::State& state) {
    const Result<conf::ConfigYaml> c = conf::DecodeConfig(modulesConfig(state.range(0)));
    for (auto _ : state) {
        web::Assembly a = web::Assemble(c->Listen, c->Zones);
        benchmark::DoNotOptimize(a.Handlers.data());
    }
}
BENCHMARK(BM_AssembleModules)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
