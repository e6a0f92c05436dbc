/*
 * Checks the helpers behind short error answers, cache headers and body buffering against
 * in-memory objects, with no server or socket. The error-answer test passes a recorder to the
 * helper and reads back the status, headers and body it captured, while the cache tests call
 * functions on a bare header map and look at the fields afterwards. The age tests pass both time
 * points in as arguments, so their results do not depend on when they run.
 */
#include "web/utils/utils.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "web/utils/buffered-writer.hpp"
#include "web/utils/process-preconditions.hpp"

namespace {

using namespace std::chrono;
using web::utils::WriteResponseHeaderCanWriteBody;

TEST(WriteResponseHeaderCanWriteBody, MethodAndMessageTable) {
    struct Case {
        std::string method, message;
        bool result;
        std::string body;
        bool plainHeaders;
    };
    // The result is true just where the caller may still write a body: no message was given and
    // the method is neither HEAD nor OPTIONS. Methods compare case-sensitively, so "head" counts
    // as an ordinary method.
    const Case cases[] = {
        {"HEAD", "Domain Not Allowed", false, "", false},
        {"OPTIONS", "Domain Not Allowed", false, "", false},
        {"OPTIONS", "", false, "", false},
        {"head", "", true, "", false},
        {"GET", "", true, "", false},
        {"GET", "Domain Not Allowed", false, "Domain Not Allowed\r\n", true},
        {"POST", "h\xc3\xa9", false, "h\xc3\xa9\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.message);
        http::ResponseRecorder w;
        EXPECT_EQ(WriteResponseHeaderCanWriteBody(c.method, w, 404, c.message), c.result);
        EXPECT_EQ(w.Code, 404);
        // The status goes out exactly once whatever the result, so a caller that gets true must
        // not send it again.
        EXPECT_EQ(w.WriteHeaderCalls, 1);
        EXPECT_EQ(w.Body, c.body);
        if (c.plainHeaders) {
            EXPECT_EQ(w.Sent.Get("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(w.Sent.Get("X-Content-Type-Options"), "nosniff");
            // The length counts bytes, not characters, plus the closing CRLF: "h\xc3\xa9" is 3
            // bytes, so 5.
            EXPECT_EQ(w.Sent.Get("Content-Length"), std::to_string(c.message.size() + 2));
            EXPECT_EQ(w.Sent.Get("Cache-Control"), "max-age=0, no-cache, no-store, must-revalidate");
            EXPECT_EQ(w.Sent.Get("Pragma"), "no-cache");
        } else {
            EXPECT_TRUE(w.Sent.Entries().empty());
        }
    }
}

TEST(CacheHeaders, LastModifiedInGMTAndZeroTime) {
    http::HeaderMap h;
    web::utils::SetLastModifiedHeader(h, web::utils::ZeroTime());
    EXPECT_FALSE(h.Has("Last-Modified"));
    // 05:47:00 plus 1500ms is 05:47:01.5; the fraction is dropped, not rounded up.
    web::utils::SetLastModifiedHeader(h, sys_days{2026y / December / 20} + 5h + 47min + 1500ms);
    EXPECT_EQ(h.Get("Last-Modified"), "Sun, 20 Dec 2026 05:47:01 GMT");
}

TEST(CacheHeaders, AgeArithmetic) {
    const auto start = sys_days{2026y / January / 1} + 0s;
    struct Case {
        uint64_t maxAge;
        system_clock::duration since;
        std::string age;  // empty: no Age header
    };
    // Age is the distance between the times in whole seconds, modulo maxAge: 7205 % 3600 = 5, and
    // exactly 3600 wraps to 0. A start in the future counts by its magnitude, so -10s gives 10.
    // With maxAge 0 there is no Age, as there is nothing to divide by.
    const Case cases[] = {
        {0, 100s, ""},
        {3600, 3599500ms, "3599"},
        {3600, 3600s, "0"},
        {3600, 7205s, "5"},
        {3600, -10s, "10"},
        {1, 12345678ms, "0"},
        {7, -duration_cast<system_clock::duration>(hours(24 * 365 * 200)), std::to_string((200ull * 365 * 86400) % 7)},
    };
    for (const Case& c : cases) {
        http::HeaderMap h;
        web::utils::setCacheHeaderWithAgeAt(h, c.maxAge, start, start + c.since);
        EXPECT_EQ(h.Get("Cache-Control"), "max-age=" + std::to_string(c.maxAge) + ", must-revalidate");
        EXPECT_EQ(h.Has("Age"), !c.age.empty());
        EXPECT_EQ(h.Get("Age"), c.age);
    }
}

TEST(CacheHeaders, AgeClampsFarApartClocks) {
    http::HeaderMap h;
    // The distance between these ends overflows a signed 64-bit count, so the expected age starts
    // from the largest one: 9223372036 whole seconds, and % 10 leaves 6.
    web::utils::setCacheHeaderWithAgeAt(h, 10, system_clock::time_point::min(), system_clock::time_point::max());
    EXPECT_EQ(h.Get("Age"), std::to_string((INT64_MAX / 1000000000) % 10));
}

TEST(CacheHeaders, SwitchToNonCaching) {
    http::HeaderMap h;
    h.Set("Content-Type", "text/html; charset=utf-8");
    h.Set("Last-Modified", "x");
    h.Set("Age", "5");
    h.Set("ETag", "\"e\"");
    h.Set("Expires", "");
    h.Set("Cache-Control", "max-age=60, must-revalidate");
    web::utils::SwitchToNonCachingHeaders(h);
    EXPECT_EQ(h.Get("Cache-Control"), "max-age=0, no-cache, no-store, must-revalidate");
    EXPECT_EQ(h.Get("Pragma"), "no-cache");
    EXPECT_FALSE(h.Has("Last-Modified") || h.Has("Age") || h.Has("Etag"));
    EXPECT_TRUE(h.Has("Expires"));  // present with an empty value stays
    EXPECT_EQ(h.Get("Content-Type"), "text/html; charset=utf-8");
}

TEST(BufferedWriter, DigestOfData) {
    web::utils::BufferedWriter b;
    EXPECT_EQ(b.GetHashString(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    ASSERT_EQ(b.Write("abc").value(), 3u);
    // Asked for twice in a row: reading the digest must neither close the hash nor change it.
    EXPECT_EQ(b.GetHashString(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(b.GetHashString(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(b.Data, "abc");
}

}  // namespace
