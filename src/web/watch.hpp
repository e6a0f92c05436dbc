#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conf/listen.hpp"
#include "platform/http/observer.hpp"
#include "platform/linelog/line-log.hpp"
#include "platform/metrics/exposition.hpp"

namespace web {

struct Assembly;
struct PageHandler;
class watchedWorker;

// WatchSettings: what is watched and how strictly the probes judge.
struct WatchSettings {
    linelog::LineLog* AccessLog = nullptr;  // none: no access log
    conf::AccessLogFormat Format = conf::AccessLogFormat::Json;
    std::string Version{};   // the release, for the build info series
    std::string Revision{};  // the source revision, empty when unknown
    // A worker that has not come round its loop for ReadyWithin makes the
    // server unready; for LiveWithin, not alive.
    std::chrono::milliseconds ReadyWithin{2000};
    std::chrono::milliseconds LiveWithin{10000};
};

// Watch observes the public server: it writes the access log's lines and
// keeps the counters behind the metrics, each worker its own (a lane, and
// counters on cache lines no other worker writes), summed only when
// scraped; and it answers the health probes from the workers' rounds.
class Watch final : public http::ServerObserver {
  public:
    Watch(const Assembly& assembly, WatchSettings settings);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    http::WorkerObserver& AddWorker() override;

    // WriteMetrics writes every series, the workers' counters summed.
    void WriteMetrics(metrics::Exposition& out) const;

    struct Verdict {
        bool Ok = false;
        std::string Why;  // for people reading the probe's answer
    };
    // Live: every worker still serving came round its loop lately. Ready:
    // besides, the listeners are open (every worker is serving) and each
    // came round within ReadyWithin.
    Verdict Live(std::chrono::steady_clock::time_point now) const;
    Verdict Ready(std::chrono::steady_clock::time_point now) const;

    // What the workers need of the zones.
    struct zone {
        std::string Name;
        const PageHandler* Handler = nullptr;
        std::vector<std::string> Modules;  // import paths; the pattern last, when it answers
        bool PatternAnswers = true;
        size_t ModuleBase = 0;  // where its module counters start
    };
    const zone* zoneOf(const void* source) const;
    size_t slotOf(const zone& z) const { return static_cast<size_t>(&z - zones.data()); }
    // moduleIndex gives the index in zone's Modules of what answers path,
    // or -1 when nothing does.
    static int moduleIndex(const zone& z, std::string_view path);
    size_t moduleCount() const { return modules; }
    size_t zoneCount() const { return zones.size(); }
    const WatchSettings& settings() const { return set; }

  private:
    WatchSettings set;
    std::vector<zone> zones;
    // Each answer names the handler that gave it; the table finds its zone
    // in one look, however many zones there are.
    std::unordered_map<const void*, size_t> zoneByHandler;
    size_t modules = 0;
    mutable std::mutex workersMu;
    std::vector<std::unique_ptr<watchedWorker>> workers;
};

}  // namespace web
