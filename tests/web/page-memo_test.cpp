#include "web/page-memo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/http/connection-response.hpp"
#include "platform/http/recorder.hpp"
#include "web/page-handler.hpp"

namespace {

using web::PageMemo;

const std::string tagA(42, 'a');
const std::string tagB(42, 'b');

// keysInSet finds count distinct paths of zone that fall in one set.
std::vector<std::string> keysInSet(const PageMemo& memo, uint64_t zone, size_t set, size_t count) {
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < count; ++i) {
        std::string path = "/p" + std::to_string(i);
        if (memo.SetOf(zone, path) == set) {
            keys.push_back(path);
        }
    }
    return keys;
}

TEST(PageMemo, FindsWhatWasInsertedUnderItsZoneAndPathOnly) {
    PageMemo memo(7);
    EXPECT_EQ(memo.Find(1, "/repo"), nullptr);
    ASSERT_TRUE(memo.Insert(1, "/repo", "page one", tagA));
    ASSERT_TRUE(memo.Insert(2, "/repo", "page two", tagB));
    const web::MemoPage* one = memo.Find(1, "/repo");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Page, "page one");
    EXPECT_EQ(one->ETag, tagA);
    ASSERT_NE(memo.Find(2, "/repo"), nullptr);
    EXPECT_EQ(memo.Find(2, "/repo")->Page, "page two");
    EXPECT_EQ(memo.Find(1, "/repo/"), nullptr);
    EXPECT_EQ(memo.Find(3, "/repo"), nullptr);

    // Inserting a key again replaces its page in place.
    ASSERT_TRUE(memo.Insert(1, "/repo", "page one, again", tagB));
    EXPECT_EQ(memo.Find(1, "/repo")->Page, "page one, again");
    EXPECT_EQ(memo.Find(1, "/repo")->ETag, tagB);
    EXPECT_EQ(memo.Size(), 2u);
}

TEST(PageMemo, RefusesWhatExceedsItsLimits) {
    PageMemo memo(7);
    const std::string longPath = "/" + std::string(PageMemo::MaxPathBytes, 'x');
    const std::string bigPage(PageMemo::MaxPageBytes + 1, 'p');
    struct {
        uint64_t zone;
        std::string path, page, tag;
        bool kept;
    } cases[] = {
        {1, "/repo", "page", tagA, true},                                     // within every limit
        {0, "/repo", "page", tagA, false},                                    // zone 0 takes no part
        {1, longPath, "page", tagA, false},                                   // path one byte too long
        {1, longPath.substr(0, PageMemo::MaxPathBytes), "page", tagA, true},  // path at its limit
        {1, "/big", bigPage, tagA, false},                                    // page one byte too large
        {1, "/fits", bigPage.substr(1), tagA, true},                          // page at its limit
        {1, "/tag", "page", "\"short\"", false},                              // not an entity tag
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memo.Insert(c.zone, c.path, c.page, c.tag), c.kept) << c.path.substr(0, 8);
        EXPECT_EQ(memo.Find(c.zone, c.path) != nullptr, c.kept) << c.path.substr(0, 8);
    }
}

TEST(PageMemo, AFullSetGivesUpItsLeastRecentlyUsedEntry) {
    PageMemo memo(7);
    const auto keys = keysInSet(memo, 1, 5, PageMemo::Ways + 1);
    for (size_t i = 0; i < PageMemo::Ways; ++i) {
        ASSERT_TRUE(memo.Insert(1, keys[i], "page " + keys[i], tagA));
    }
    ASSERT_NE(memo.Find(1, keys[0]), nullptr);  // keys[1] is now the oldest
    ASSERT_TRUE(memo.Insert(1, keys[PageMemo::Ways], "newest", tagA));
    EXPECT_EQ(memo.Find(1, keys[1]), nullptr);
    for (size_t i : {size_t{0}, size_t{2}, size_t{3}, PageMemo::Ways}) {
        EXPECT_NE(memo.Find(1, keys[i]), nullptr) << keys[i];
    }
    EXPECT_EQ(memo.Size(), PageMemo::Ways);
}

TEST(PageMemo, AFloodOfDistinctPathsStaysWithinTheBound) {
    PageMemo memo(7);
    const std::string page(PageMemo::MaxPageBytes, 'p');
    for (int i = 0; i < 20000; ++i) {
        // Pages of every size up to the limit, so buffers must be reused or
        // replaced without growing past it.
        const std::string path = "/flood/" + std::to_string(i);
        memo.Insert(1 + static_cast<uint64_t>(i % 3), path, std::string_view(page).substr(0, (i * 37) % page.size()),
                    tagA);
    }
    EXPECT_EQ(memo.Size(), PageMemo::Capacity);
    EXPECT_LE(memo.HeldBytes(), PageMemo::MaxHeldBytes);
    // A path used all along survives the flood in its set.
    ASSERT_TRUE(memo.Insert(9, "/hot", "hot page", tagB));
    for (int i = 0; i < 20000; ++i) {
        memo.Insert(1, "/again/" + std::to_string(i), "page", tagA);
        ASSERT_NE(memo.Find(9, "/hot"), nullptr) << i;
    }
}

TEST(PageMemo, EachThreadHasItsOwn) {
    PageMemo& mine = PageMemo::ForThisThread();
    EXPECT_EQ(&mine, &PageMemo::ForThisThread());
    ASSERT_TRUE(mine.Insert(1, "/mine", "main thread", tagA));
    const PageMemo* theirs = nullptr;
    bool sawMine = true;
    std::thread other([&] {
        PageMemo& m = PageMemo::ForThisThread();
        theirs = &m;
        sawMine = m.Find(1, "/mine") != nullptr;
        m.Insert(1, "/theirs", "other thread", tagB);
    });
    other.join();
    EXPECT_NE(theirs, &mine);
    EXPECT_FALSE(sawMine);
    EXPECT_EQ(mine.Find(1, "/theirs"), nullptr);
    EXPECT_NE(mine.Find(1, "/mine"), nullptr);
}

TEST(PageMemo, ZoneNumbersAreNeverReused) {
    const uint64_t a = web::NewMemoZone();
    const uint64_t b = web::NewMemoZone();
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
}

// The handler answers alike from the memo and without it.

const outputMeta::PackageMetaTagOutputter meta =
    outputMeta::PackageMetaTagOutputter::Build("example.org/pkg", "alice", "https://code.example.net",
                                               "src/branch/main{/dir}", "src/branch/main{/dir}/{file}#L{line}", 1);

web::PageHandler handler(bool memo) {
    web::PageHandler h;
    h.Name = "Tools & <Libs>";
    h.CSS = "/static/site.css";
    h.OutputPage = true;
    h.RangeSupported = true;
    // max-age 0 leaves Age out, so two answers a second apart still match.
    h.CacheSettings = {0, true, true};
    h.MetaOutput = &meta;
    if (memo) {
        h.EnableMemo();
    }
    return h;
}

http::Request request(std::string path, std::string method = "GET",
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request r;
    r.Method = std::move(method);
    r.Url.Path = path;
    r.RequestURI = path;
    for (auto& [n, v] : headers) {
        r.Header.Add(n, v);
    }
    return r;
}

http::ResponseRecorder serve(const web::PageHandler& h, const http::Request& r) {
    http::ResponseRecorder w;
    h.ServeHTTP(w, r);
    return w;
}

void expectSameAnswer(const http::ResponseRecorder& got, const http::ResponseRecorder& want, const std::string& what) {
    EXPECT_EQ(got.Code, want.Code) << what;
    EXPECT_EQ(got.Body, want.Body) << what;
    ASSERT_EQ(got.Sent.Entries().size(), want.Sent.Entries().size()) << what;
    for (size_t i = 0; i < want.Sent.Entries().size(); ++i) {
        EXPECT_EQ(got.Sent.Entries()[i].Name, want.Sent.Entries()[i].Name) << what;
        EXPECT_EQ(got.Sent.Entries()[i].Value, want.Sent.Entries()[i].Value) << what;
    }
}

TEST(PageMemo, MemoisedAnswersEqualRenderedOnes) {
    const auto plain = handler(false);
    const auto memoised = handler(true);
    const std::string tag(serve(plain, request("/repo")).Sent.Get("Etag"));
    const std::string other(serve(plain, request("/other")).Sent.Get("Etag"));
    ASSERT_NE(tag, other);
    const http::Request cases[] = {
        request("/repo"),
        request("/repo/sub/dir"),  // the same page under another key
        request("/other"),
        request("/repo", "HEAD"),
        request("/repo", "GET", {{"If-None-Match", tag}}),
        request("/repo", "GET", {{"If-None-Match", other}}),
        request("/repo", "GET", {{"If-Match", other}}),
        request("/repo", "GET", {{"Range", "bytes=10-29"}}),
        request("/repo", "GET", {{"Range", "bytes=-5"}, {"If-Range", tag}}),
        request("/repo", "GET", {{"Range", "bytes=-5"}, {"If-Range", other}}),
        request("/repo", "POST"),
        request("/my%20repo/x"),
    };
    // Each request twice: the first may fill the memo, the second finds it.
    for (int pass = 0; pass < 2; ++pass) {
        for (const http::Request& r : cases) {
            const auto want = serve(plain, r);
            const auto got = serve(memoised, r);
            expectSameAnswer(got, want, r.Method + " " + r.Url.Path + " pass " + std::to_string(pass));
        }
    }
    const web::MemoPage* kept = PageMemo::ForThisThread().Find(memoised.memoZone, "/repo");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Page, serve(plain, request("/repo")).Body);
    EXPECT_EQ(kept->ETag, tag);
    EXPECT_EQ(PageMemo::ForThisThread().Find(memoised.memoZone, "/repo/x"), nullptr);
}

// On the server's own writer a memoised page leaves byte for byte as a
// rendered one: the lines formed ahead are the same headers in the same
// order, after those set before the handler ran.
TEST(PageMemo, MemoisedAnswersLeaveTheServerAsRenderedOnes) {
    const auto wire = [](const web::PageHandler& h, const http::Request& r) {
        http::ConnectionResponse w;
        w.Begin(r.Method == "HEAD", 1, true);
        w.Header().Set("Server", "Orvandel");
        h.ServeHTTP(w, r);
        w.Finish();
        return std::string(w.Head()) + std::string(w.Body());
    };
    for (const bool ranges : {true, false}) {
        for (const uint64_t maxAge : {uint64_t{0}, uint64_t{3600}}) {
            auto plain = handler(false);
            plain.RangeSupported = ranges;
            plain.CacheSettings.MaxAge = maxAge;
            auto memoised = plain;
            memoised.EnableMemo();
            for (const char* method : {"GET", "HEAD"}) {
                const auto r = request("/repo/sub", method);
                // The answer that renders the page and fills the memo, then
                // one from the memo. Age and Date come from the clock: a
                // pair of answers that straddles a second is made again,
                // the first on a new memo zone, where nothing is kept yet.
                for (const bool first : {true, false}) {
                    std::string want, got;
                    for (int attempt = 0; attempt < 5 && (attempt == 0 || got != want); ++attempt) {
                        if (first) {
                            memoised.EnableMemo();
                        }
                        want = wire(plain, r);
                        got = wire(memoised, r);
                    }
                    EXPECT_EQ(got, want) << method << " ranges " << ranges << " max-age " << maxAge
                                         << (first ? " rendered" : " memoised");
                    ASSERT_NE(PageMemo::ForThisThread().Find(memoised.memoZone, "/repo/sub"), nullptr);
                }
            }
        }
    }
}

// A zone's answers without a page (404 outside its modules, 302 for people)
// depend on the query too: a memoised page must never stand in for them.
TEST(PageMemo, AnswersWithoutAPageStayUnmemoised) {
    const outputMeta::PackageMetaTagOutputter modules = outputMeta::PackageMetaTagOutputter::Build(
        "go.example.com", "example", "https://github.com", "tree/main{/dir}", "blob/main{/dir}/{file}#L{line}", 1,
        {{"retry", "https://github.com/alice/go-retry", "", "", ""}});
    auto plain = handler(false);
    plain.MetaOutput = &modules;
    plain.ModulesOnly = true;
    plain.BrowserURL = "https://pkg.go.dev/{importPath}";
    auto memoised = plain;
    memoised.EnableMemo();
    const auto withQuery = [](std::string path, std::string query) {
        auto r = request(std::move(path));
        r.Url.RawQuery = std::move(query);
        return r;
    };
    const http::Request cases[] = {
        withQuery("/retry", "go-get=1"),    withQuery("/retry", ""), withQuery("/retry", "go-get=1"),
        withQuery("/tolls", "go-get=1"),    withQuery("/tolls", ""), withQuery("/retry/sub", "go-get=1"),
        withQuery("/retry/sub", "tab=doc"),
    };
    for (const http::Request& r : cases) {
        expectSameAnswer(serve(memoised, r), serve(plain, r), r.Url.Path + "?" + r.Url.RawQuery);
    }
    EXPECT_EQ(serve(memoised, withQuery("/retry", "")).Code, 302);
}

// A multipart answer has a fresh boundary each time: the rest must match.
TEST(PageMemo, MemoisedMultipartRangesMatchInLength) {
    const auto plain = handler(false);
    const auto memoised = handler(true);
    const auto r = request("/repo", "GET", {{"Range", "bytes=0-9,20-29"}});
    for (int pass = 0; pass < 2; ++pass) {
        const auto want = serve(plain, r);
        const auto got = serve(memoised, r);
        EXPECT_EQ(got.Code, 206);
        EXPECT_EQ(got.Body.size(), want.Body.size());
        EXPECT_EQ(got.Sent.Get("Content-Length"), want.Sent.Get("Content-Length"));
        EXPECT_EQ(got.Sent.Get("Etag"), want.Sent.Get("Etag"));
    }
}

}  // namespace
