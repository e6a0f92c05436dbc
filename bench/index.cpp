// The index pages of a zone of 10,000 modules: what building them at
// assembly costs, what they hold, and what answering one costs.
#include <benchmark/benchmark.h>

#include "platform/http/connection-response.hpp"
#include "web/index-page.hpp"
#include "web/page-handler.hpp"

namespace {

constexpr int modules = 10000;

// The modules come in 100 groups, so the zone has the root's index and
// 100 sub-indexes: each module is listed twice.
outputMeta::PackageMetaTagOutputter largeZone() {
    std::vector<outputMeta::Module> listed;
    for (int i = 0; i < modules; ++i) {
        const std::string path = "g" + std::to_string(i % 100) + "/m" + std::to_string(i);
        listed.push_back({path, "https://git.example.net/" + path, "", "", ""});
    }
    return outputMeta::PackageMetaTagOutputter::Build("go.bench.example", "", "https://git.example.net", "", "", 1,
                                                      std::move(listed));
}

const outputMeta::PackageMetaTagOutputter meta = largeZone();

web::PageHandler handler() {
    web::PageHandler h;
    h.Name = "Benchmark Modules";
    h.CSS = "/static/site.css";
    h.RangeSupported = true;
    h.CacheSettings = {3600, true, true};
    h.MetaOutput = &meta;
    h.EnableMemo();
    return h;
}

void BM_BuildIndexPages10000(benchmark::State& state) {
    const web::PageHandler h = handler();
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

// serveIndex answers a browser's GET for path on a reused connection
// writer, as a worker does.
void serveIndex(benchmark::State& state, const std::string& path) {
    web::PageHandler h = handler();
    h.Index = web::BuildIndexPages(h, {.Enabled = true, .Title = "", .Intro = ""});
    const http::Request r = browserRequest(path);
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

void BM_ServeRootIndex10000(benchmark::State& state) { serveIndex(state, "/"); }
BENCHMARK(BM_ServeRootIndex10000);

void BM_ServeSubIndex10000(benchmark::State& state) { serveIndex(state, "/g42"); }
BENCHMARK(BM_ServeSubIndex10000);

}  // namespace
