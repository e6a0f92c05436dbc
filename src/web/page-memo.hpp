#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace web {

// A zone's page is a function of its settings and the request path alone,
// and both are fixed once serving starts, so a worker that has rendered a
// path once keeps the page and its entity tag and skips rendering and the
// SHA-1 the next time. Each thread keeps its own memo (no lock, no sharing)
// of fixed size: a flood of distinct paths evicts older pages instead of
// growing memory.
//
// A zone takes part once its handler holds a memo zone from NewMemoZone,
// given when the server is assembled; zone numbers are never reused, so a
// handler built later at the same address never finds another's pages.
uint64_t NewMemoZone();

// MemoPage is one memoised page: the bytes, the quoted entity tag, and the
// header lines that follow Age in its whole-page answer (the entity tag's
// and those after it).
struct MemoPage {
    std::string_view Page;
    std::string_view ETag;
    std::string_view TagLines;
};

// PageMemo is a set-associative table: a key hashes to one set of Ways
// entries, and a set that is full gives up its least recently used entry.
// Finding a page costs one hash of the path and at most Ways comparisons,
// however many distinct paths came before.
class PageMemo {
  public:
    static constexpr size_t Sets = 64;
    static constexpr size_t Ways = 4;
    static constexpr size_t Capacity = Sets * Ways;
    // Longer paths and larger pages are served unmemoised: what one entry
    // may hold is bounded, and with it the whole table.
    static constexpr size_t MaxPathBytes = 128;
    static constexpr size_t MaxPageBytes = 2048;
    static constexpr size_t MaxTagLinesBytes = 128;
    static constexpr size_t ETagBytes = 42;
    // MaxHeldBytes bounds the heap the table's entries hold: every entry
    // full to its limits (the table itself is sizeof(PageMemo)).
    static constexpr size_t MaxHeldBytes = Capacity * (MaxPathBytes + 1 + MaxPageBytes + MaxTagLinesBytes + 1);

    // seed varies where keys fall, so that no client can aim its paths at
    // the set of a popular page; tests give a fixed one.
    explicit PageMemo(uint64_t seed);

    // Find gives the page memoised for zone and path, and counts it as used.
    // The views stay valid until the next Insert on this memo.
    const MemoPage* Find(uint64_t zone, std::string_view path);
    // Insert keeps a copy of page, etag and tagLines under zone and path,
    // unless one of them exceeds its limit (or zone is 0); it tells whether
    // it did.
    bool Insert(uint64_t zone, std::string_view path, std::string_view page, std::string_view etag,
                std::string_view tagLines = {});

    // SetOf tells which set a key falls in.
    size_t SetOf(uint64_t zone, std::string_view path) const;
    // Size counts the entries held; HeldBytes what their buffers hold.
    size_t Size() const;
    size_t HeldBytes() const;

    // ForThisThread is the calling thread's memo, made on first use.
    static PageMemo& ForThisThread();

  private:
    struct entry {
        uint64_t zone = 0;  // 0: empty
        uint64_t hash = 0;
        uint64_t used = 0;
        std::string path;
        std::string page;  // the page, then its tag lines
        std::array<char, ETagBytes> etag{};
        MemoPage view;
    };

    uint64_t hashOf(uint64_t zone, std::string_view path) const;

    uint64_t seed;
    uint64_t clock = 0;
    std::array<entry, Capacity> entries;
};

}  // namespace web
