/*
 * Keeps rendered pages in one fixed table per thread, keyed by zone and path. Find and Insert hash
 * the key to a set and scan its entries, comparing the path itself as well as the hash, so that a
 * collision cannot give out another path's page. A counter that advances on each hit and each
 * insert orders the entries by use. Threads share nothing here but the source of zone numbers.
 */
#include "web/page-memo.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

namespace web {

namespace {

// assignBounded copies first and then second into s. A string that grows
// doubles its capacity, which would let an entry hold twice its limit: a
// larger text gets a buffer of exactly its size instead.
void assignBounded(std::string& s, std::string_view first, std::string_view second = {}) {
    const size_t size = first.size() + second.size();
    if (size > s.capacity()) {
        s = std::string(size, '\0');
    }
    // The buffer has room for both texts by now, so neither call reallocates.
    s.assign(first);
    s.append(second);
}

}  // namespace

uint64_t NewMemoZone() {
    // Counting starts at 1 because 0 marks an empty entry and a handler without a memo. Relaxed
    // order is enough, since the numbers need only be distinct.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

PageMemo::PageMemo(uint64_t seed) : seed(seed) {}

uint64_t PageMemo::hashOf(uint64_t zone, std::string_view path) const {
    uint64_t h = std::hash<std::string_view>{}(path) ^ seed;
    // Neighbouring zone numbers differ in few bits; the multiplication spreads them before they
    // meet the path's hash.
    h ^= zone * 0x9e3779b97f4a7c15ULL;
    // The set index takes the low bits; fold the high ones in.
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
}

size_t PageMemo::SetOf(uint64_t zone, std::string_view path) const {
    return static_cast<size_t>(hashOf(zone, path) % Sets);
}

const MemoPage* PageMemo::Find(uint64_t zone, std::string_view path) {
    if (zone == 0) {
        return nullptr;
    }
    const uint64_t h = hashOf(zone, path);
    // The entries of a set lie side by side: a hash of 130 falls in set 130 % 64 = 2, which is
    // entries 8 to 11.
    entry* set = &entries[(h % Sets) * Ways];
    for (size_t i = 0; i < Ways; ++i) {
        entry& e = set[i];
        if (e.zone == zone && e.hash == h && e.path == path) {
            e.used = ++clock;
            return &e.view;
        }
    }
    return nullptr;
}

bool PageMemo::Insert(uint64_t zone, std::string_view path, std::string_view page, std::string_view etag,
                      std::string_view tagLines) {
    // The tag must have its exact length because it is copied into a fixed array. The other limits
    // are what MaxHeldBytes is reckoned from.
    if (zone == 0 || path.size() > MaxPathBytes || page.size() > MaxPageBytes || etag.size() != ETagBytes ||
        tagLines.size() > MaxTagLinesBytes) {
        return false;
    }
    const uint64_t h = hashOf(zone, path);
    entry* set = &entries[(h % Sets) * Ways];
    entry* victim = &set[0];
    for (size_t i = 0; i < Ways; ++i) {
        entry& e = set[i];
        if (e.zone == zone && e.hash == h && e.path == path) {
            victim = &e;
            break;
        }
        // An empty entry is preferred, then the one with the lowest used: 9, 4, 7, 6 gives up the
        // second. The scan still runs on, because the key itself may sit further along and must be
        // replaced there, not stored twice.
        if (e.zone == 0 || (victim->zone != 0 && e.used < victim->used)) {
            victim = &e;
        }
    }
    victim->zone = zone;
    victim->hash = h;
    victim->used = ++clock;
    assignBounded(victim->path, path);
    assignBounded(victim->page, page, tagLines);
    std::copy(etag.begin(), etag.end(), victim->etag.begin());
    // The views are taken anew after the copies, since assignBounded may have moved the buffer.
    // With a 900-byte page and 70 bytes of tag lines, Page is the first 900 bytes and TagLines the
    // last 70.
    const std::string_view held = victim->page;
    victim->view = {held.substr(0, page.size()), std::string_view(victim->etag.data(), victim->etag.size()),
                    held.substr(page.size())};
    return true;
}

size_t PageMemo::Size() const {
    size_t n = 0;
    for (const entry& e : entries) {
        n += e.zone != 0 ? 1 : 0;
    }
    return n;
}

size_t PageMemo::HeldBytes() const {
    size_t n = 0;
    for (const entry& e : entries) {
        // A short string lives inside the entry and holds no heap.
        const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
        n += heap(e.path) + heap(e.page);
    }
    return n;
}

PageMemo& PageMemo::ForThisThread() {
    thread_local std::unique_ptr<PageMemo> memo;
    if (!memo) {
        memo = std::make_unique<PageMemo>(std::random_device{}());
    }
    return *memo;
}

}  // namespace web
