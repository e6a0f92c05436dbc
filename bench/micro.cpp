// Micro benchmarks of the request path's pieces, each on the in-memory
// recorder so no socket time is mixed in.
#include <benchmark/benchmark.h>

#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/router.hpp"
#include "platform/pathutil/pathutil.hpp"
#include "web/page-handler.hpp"
#include "web/utils/process-preconditions.hpp"

namespace {

const outputMeta::PackageMetaTagOutputter meta = outputMeta::PackageMetaTagOutputter::Build(
    "go.bench.example", "bench", "https://code.example.net", "src/branch/main{/dir}",
    "src/branch/main{/dir}/{file}#L{line}", 1);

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
    router.AddHostRoute("go.bench.example", [&h](http::ResponseWriter& w, const http::Request& r) { h.ServeHTTP(w, r); });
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

}  // namespace
