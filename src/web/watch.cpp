/*
 * Counts what the server's workers do and turns it into metrics, access log lines and health
 * verdicts. The constructor fixes the tables of zones and modules, whose positions serve as
 * indexes into every worker's counters. Each worker then reports to an observer of its own, so
 * counting an answer takes no lock shared with other workers. A scrape adds the workers' counters
 * up, while the probes compare the time of each worker's last round with a limit. The mutex guards
 * the list of workers, not the counters in it.
 */
#include "web/watch.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/http/limits.hpp"
#include "platform/metrics/owned-counter.hpp"
#include "web/access-line.hpp"
#include "web/answer-note.hpp"
#include "web/web.hpp"

namespace web {

namespace {

using metrics::OwnedCounter;

constexpr int lowestStatus = 100;
constexpr size_t statusSlots = 500;  // 100 to 599
constexpr size_t lineRoom = 1024;    // an access line of a usual request

// The latency buckets' upper bounds, in seconds and in nanoseconds.
constexpr std::array<double, 16> bucketSeconds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                  0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
// Must match bucketSeconds entry by entry, as in 0.00025 and 250'000: answers are sorted by these
// bounds but exported under those. Both have to stay ascending for the binary search.
constexpr std::array<int64_t, 16> bucketNanos = {
    100'000,    250'000,     500'000,     1'000'000,   2'500'000,     5'000'000,     10'000'000,    25'000'000,
    50'000'000, 100'000'000, 250'000'000, 500'000'000, 1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};

// paddedCounters are n counters with a cache line unused on either side,
// so that no other allocation's writes share a line with them.
class paddedCounters {
  public:
    static constexpr size_t pad = 64 / sizeof(OwnedCounter);
    // The size is taken from the parameter n, not the member, which is initialized after cells.
    explicit paddedCounters(size_t n) : cells(std::make_unique<OwnedCounter[]>(n + 2 * pad)), n(n) {}
    // Shifts the index past the front padding and does not check it; callers keep i below n.
    OwnedCounter& operator[](size_t i) { return cells[pad + i]; }
    const OwnedCounter& operator[](size_t i) const { return cells[pad + i]; }
    size_t Size() const { return n; }

  private:
    std::unique_ptr<OwnedCounter[]> cells;
    size_t n;
};

// A plain integer, so that a moment can be kept in an atomic and read from another thread.
int64_t nanosOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

// watchedWorker is one worker's share of the watch: written by that
// worker's thread alone, read when scraped or probed.
class alignas(64) watchedWorker final : public http::WorkerObserver {
  public:
    // Answers are laid out as one row of 500 statuses for each zone, after a first row for answers
    // of no zone: two zones take 1500 cells. Latency takes 18: cells 0 to 15 for the buckets, 16
    // for anything slower and 17 for the sum.
    watchedWorker(const Watch& w, linelog::Lane* lane)
        : watch(w),
          lane(lane),
          answers((w.zoneCount() + 1) * statusSlots),
          moduleAnswers(w.moduleCount()),
          latency(bucketSeconds.size() + 1 + 1) {
        line.reserve(lineRoom);
        // Gives wallTime a valid offset before the first round.
        takeOffset();
    }

    void OnAnswered(const http::Answered& a) override {
        // Answers come from the same zone again and again: the last one
        // found is looked at before the table.
        if (a.Note.Source != lastSource) {
            // Source and zone are replaced together. Both start as null, so an answer without a
            // source counts as no zone without a look-up. The zone pointer stays good because the
            // table does not change once workers exist.
            lastZone = watch.zoneOf(a.Note.Source);
            lastSource = a.Note.Source;
        }
        const Watch::zone* z = lastZone;
        const size_t zoneSlot = z == nullptr ? 0 : watch.slotOf(*z) + 1;
        if (a.Status >= lowestStatus && a.Status < lowestStatus + static_cast<int>(statusSlots)) {
            // Row 2 with status 404 lands in cell 2 * 500 + 304 = 1304. A status outside 100 to
            // 599 is not counted here, which keeps the index inside its row.
            answers[zoneSlot * statusSlots + static_cast<size_t>(a.Status - lowestStatus)].Add();
        }
        std::string_view module;
        // An answer carrying IndexMark counts for its zone but for no module.
        if (z != nullptr && (a.Note.Marks & IndexMark) == 0) {
            if (const int i = Watch::moduleIndex(*z, a.Request.Url.Path); i >= 0) {
                moduleAnswers[z->ModuleBase + static_cast<size_t>(i)].Add();
                module = z->Modules[static_cast<size_t>(i)];
            }
        }
        const int64_t took = a.Took.count();
        // Finds the first bound not below the time taken, so bounds are inclusive: 100'000 ns
        // falls in bucket 0, 100'001 in bucket 1, and anything above 10 s in cell 16.
        const size_t bucket =
            static_cast<size_t>(std::lower_bound(bucketNanos.begin(), bucketNanos.end(), took) - bucketNanos.begin());
        latency[bucket].Add();
        // A negative duration adds 0; cast to unsigned as it stands, it would add an enormous
        // number.
        latency[bucketSeconds.size() + 1].Add(static_cast<uint64_t>(std::max<int64_t>(took, 0)));
        if ((a.Note.Marks & MemoHitMark) != 0) {
            memoHits.Add();
        } else if ((a.Note.Marks & MemoMissMark) != 0) {
            memoMisses.Add();
        }
        // A lane exists only when there is an access log, so AccessLog needs no null check of its
        // own below.
        if (lane != nullptr) {
            line.clear();
            AppendAccessLine(line, watch.settings().Format, {a, wallTime(a.At), z == nullptr ? "" : z->Name, module});
            if (lane->Append(line)) {
                watch.settings().AccessLog->Wake();
            }
            // A line of the longest heads takes room for every byte
            // escaped; it is not kept for the short lines after it.
            if (line.capacity() > http::limits::KeptStringCapacity) {
                // Clearing would keep the large buffer; swapping with an empty string gives it up.
                std::string().swap(line);
                line.reserve(lineRoom);
            }
        }
    }
    void OnAccepted() override { accepted.Add(); }
    void OnClosed() override { closed.Add(); }
    void OnAcceptRefused() override { refused.Add(); }
    void OnTimedOut(bool writing) override { (writing ? writeTimeouts : readTimeouts).Add(); }
    void OnRound(std::chrono::steady_clock::time_point now) override {
        // Relaxed order is enough, since the time stands alone and no other data is published
        // through it.
        lastRound.store(nanosOf(now), std::memory_order_relaxed);
        if (now - offsetTaken >= std::chrono::seconds(1)) {
            takeOffset();
        }
    }

    // A line's wall time is the monotonic moment its answer went, moved by
    // the two clocks' distance as it stood within the last second: one
    // clock reading per answer instead of two.
    void takeOffset() {
        const auto steady = std::chrono::steady_clock::now();
        // With the steady clock at 50 s and the wall clock at 1000 s the offset is 950 s, so an
        // answer at 50.2 is logged as 1000.2.
        wallOffset = std::chrono::system_clock::now().time_since_epoch() - steady.time_since_epoch();
        offsetTaken = steady;
    }
    std::chrono::system_clock::time_point wallTime(std::chrono::steady_clock::time_point at) const {
        // The cast is needed where the system clock ticks more coarsely than nanoseconds.
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(at.time_since_epoch() + wallOffset));
    }
    // The worker stays in the list, so its counts remain in the totals after it stops.
    void OnStopped() override { stopped.store(true, std::memory_order_relaxed); }

    const Watch& watch;
    linelog::Lane* lane;
    const void* lastSource = nullptr;
    const Watch::zone* lastZone = nullptr;
    std::string line;
    paddedCounters answers;
    paddedCounters moduleAnswers;
    paddedCounters latency;  // the buckets, then the one above all, then the sum in nanoseconds
    OwnedCounter accepted, closed, refused, readTimeouts, writeTimeouts, memoHits, memoMisses;
    // Starts at the time of creation, so a worker that has not yet made a round is not at once
    // taken for a stuck one.
    std::atomic<int64_t> lastRound{nanosOf(std::chrono::steady_clock::now())};
    std::chrono::steady_clock::time_point offsetTaken{};
    std::chrono::nanoseconds wallOffset{};
    std::atomic<bool> stopped{false};
};

Watch::Watch(const Assembly& assembly, WatchSettings settings) : set(std::move(settings)) {
    for (const auto& h : assembly.Handlers) {
        zone z;
        z.Name = h->Name;
        // The handler's address is the key that an answer's Source is looked up by. It is also
        // followed for each counted path, so the handlers must outlive the Watch.
        z.Handler = h.get();
        const outputMeta::PackageMetaTagOutputter& meta = *h->MetaOutput;
        // Names are kept in the order of meta.Modules, because moduleIndex uses a module's
        // position there as its position here.
        for (const outputMeta::Module& m : meta.Modules) {
            z.Modules.push_back(meta.BasePath.empty() ? std::string(m.Path)
                                                      : meta.BasePath + "/" + std::string(m.Path));
        }
        z.PatternAnswers = !h->ModulesOnly;
        if (z.PatternAnswers) {
            std::string pattern = meta.BasePath;
            for (uint64_t i = 0; i < std::max<uint64_t>(meta.PathLengthLimit, 1); ++i) {
                pattern.append("/*");
            }
            z.Modules.push_back(std::move(pattern));
        }
        // Zones share one flat array of module counters: if the first has 3 names and the second
        // 2, their bases are 0 and 3 and the total is 5.
        z.ModuleBase = modules;
        modules += z.Modules.size();
        // The size before the push is the index the zone is about to get.
        zoneByHandler.emplace(z.Handler, zones.size());
        zones.push_back(std::move(z));
    }
}

// Defined here because destroying the workers needs the complete watchedWorker type.
Watch::~Watch() = default;

http::WorkerObserver& Watch::AddWorker() {
    linelog::Lane* lane = set.AccessLog != nullptr ? &set.AccessLog->AddLane() : nullptr;
    std::lock_guard lock(workersMu);
    workers.push_back(std::make_unique<watchedWorker>(*this, lane));
    // The list holds pointers, so this reference stays valid when later workers make it grow.
    return *workers.back();
}

const Watch::zone* Watch::zoneOf(const void* source) const {
    const auto at = zoneByHandler.find(source);
    return at == zoneByHandler.end() ? nullptr : &zones[at->second];
}

// The module's index is its distance from the start of meta.Modules. A path under no listed module
// gets the last slot, the pattern's, or -1 if the zone serves listed modules only.
int Watch::moduleIndex(const zone& z, std::string_view path) {
    const outputMeta::PackageMetaTagOutputter& meta = *z.Handler->MetaOutput;
    if (const outputMeta::Module* m = meta.FindModule(path)) {
        return static_cast<int>(m - meta.Modules.data());
    }
    return z.PatternAnswers ? static_cast<int>(z.Modules.size()) - 1 : -1;
}

void Watch::WriteMetrics(metrics::Exposition& out) const {
    std::lock_guard lock(workersMu);
    // The lambdas passed in name a reference as their return type; without it they would return
    // the counter by value. Workers go on counting meanwhile, so totals read one after the other
    // may be moments apart.
    auto sum = [&](auto pick) {
        uint64_t total = 0;
        for (const auto& w : workers) {
            total += pick(*w).Read();
        }
        return total;
    };

    out.Family("velmora_build_info", "gauge", "The running build: its release version and source revision.");
    out.Sample("velmora_build_info", {{"version", set.Version}, {"revision", set.Revision}}, uint64_t{1});

    out.Family("velmora_answers_total", "counter",
               "Answers sent, by zone (empty: the server's own answers and hosts outside every zone) and status.");
    // Index 0 is the row for no zone, matching the shift by one in OnAnswered.
    for (size_t zi = 0; zi <= zones.size(); ++zi) {
        const std::string_view name = zi == 0 ? std::string_view() : std::string_view(zones[zi - 1].Name);
        for (size_t s = 0; s < statusSlots; ++s) {
            const uint64_t n =
                sum([&](const watchedWorker& w) -> const OwnedCounter& { return w.answers[zi * statusSlots + s]; });
            // Statuses that never occurred are left out, whereas modules below are listed even at
            // zero.
            if (n != 0) {
                const std::string code = std::to_string(lowestStatus + static_cast<int>(s));
                out.Sample("velmora_answers_total", {{"zone", name}, {"code", code}}, n);
            }
        }
    }

    out.Family("velmora_module_answers_total", "counter",
               "Answers by the listed module, or the zone's pattern, that the request path fell under.");
    for (const zone& z : zones) {
        for (size_t i = 0; i < z.Modules.size(); ++i) {
            const uint64_t n =
                sum([&](const watchedWorker& w) -> const OwnedCounter& { return w.moduleAnswers[z.ModuleBase + i]; });
            out.Sample("velmora_module_answers_total", {{"zone", z.Name}, {"module", z.Modules[i]}}, n);
        }
    }

    out.Family("velmora_answer_duration_seconds", "histogram",
               "Time from the end of a request's head to the last byte of its answer handed to the kernel.");
    std::array<uint64_t, bucketSeconds.size() + 1> counts{};
    for (size_t b = 0; b < counts.size(); ++b) {
        // Each count covers its own bucket only, not the faster ones as well.
        counts[b] = sum([&](const watchedWorker& w) -> const OwnedCounter& { return w.latency[b]; });
    }
    const double seconds = static_cast<double>(sum([&](const watchedWorker& w) -> const OwnedCounter& {
                               return w.latency[bucketSeconds.size() + 1];
                           })) /
                           1e9;
    out.Histogram("velmora_answer_duration_seconds", {}, bucketSeconds, counts, seconds);

    const uint64_t accepted = sum([](const watchedWorker& w) -> const OwnedCounter& { return w.accepted; });
    const uint64_t closed = sum([](const watchedWorker& w) -> const OwnedCounter& { return w.closed; });
    out.Family("velmora_connections_open", "gauge", "Connections open now.");
    // The two totals are read one after the other, so closed can run ahead: with accepted read as
    // 5, one more connection may come and all 6 close before the second read. The result is then 0
    // instead of wrapping around.
    out.Sample("velmora_connections_open", {}, accepted >= closed ? accepted - closed : uint64_t{0});
    struct plain {
        const char* name;
        const char* help;
        // A pointer to member lets one loop read a different counter for each row.
        OwnedCounter watchedWorker::*counter;
    };
    static constexpr plain counters[] = {
        {"velmora_connections_accepted_total", "Connections accepted.", &watchedWorker::accepted},
        {"velmora_accepts_refused_total",
         "Connections the kernel held that could not be taken: no descriptor or memory.", &watchedWorker::refused},
        {"velmora_read_timeouts_total", "Requests ended by the read timeout.", &watchedWorker::readTimeouts},
        {"velmora_write_timeouts_total", "Answers ended by the write timeout.", &watchedWorker::writeTimeouts},
        {"velmora_page_memo_hits_total", "Pages answered from a worker's memo.", &watchedWorker::memoHits},
        {"velmora_page_memo_misses_total", "Pages rendered afresh.", &watchedWorker::memoMisses},
    };
    for (const plain& c : counters) {
        out.Family(c.name, "counter", c.help);
        out.Sample(c.name, {}, sum([&](const watchedWorker& w) -> const OwnedCounter& { return w.*c.counter; }));
    }
    out.Family("velmora_access_log_dropped_lines_total", "counter",
               "Access log lines dropped because the destination was slow, full or failing.");
    out.Sample("velmora_access_log_dropped_lines_total", {}, set.AccessLog != nullptr ? set.AccessLog->Dropped() : 0);
}

Watch::Verdict Watch::Live(std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(workersMu);
    const int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(set.LiveWithin).count();
    for (const auto& w : workers) {
        // A stopped worker makes no more rounds, so it is skipped; otherwise an orderly stop would
        // soon look like a hang. A silence of exactly the limit still passes, and with no workers
        // the verdict is ok.
        if (!w->stopped.load(std::memory_order_relaxed) &&
            nanosOf(now) - w->lastRound.load(std::memory_order_relaxed) > limit) {
            return {false, "a worker is stuck"};
        }
    }
    return {true, "ok"};
}

Watch::Verdict Watch::Ready(std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(workersMu);
    // Unlike Live, having no workers or a single stopped one is enough for a refusal here.
    if (workers.empty()) {
        return {false, "not listening yet"};
    }
    const int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(set.ReadyWithin).count();
    for (const auto& w : workers) {
        if (w->stopped.load(std::memory_order_relaxed)) {
            return {false, "not listening"};
        }
        if (nanosOf(now) - w->lastRound.load(std::memory_order_relaxed) > limit) {
            return {false, "a worker is behind"};
        }
    }
    return {true, "ok"};
}

}  // namespace web
