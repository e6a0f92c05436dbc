#include "platform/multipart/multipart-writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using multipart::HeaderLine;
using multipart::Writer;

// recordingSink keeps what it takes and fails its write number failOn
// (counting from 1), taking nothing of it; 0 never fails.
class recordingSink : public ByteSink {
  public:
    explicit recordingSink(int failOn = 0) : failOn(failOn) {}
    Result<size_t> Write(std::string_view bytes) override {
        ++writes;
        if (writes == failOn) {
            return Fail("connection reset");
        }
        got.append(bytes);
        return bytes.size();
    }
    int failOn;
    int writes = 0;
    std::string got;
};

TEST(MultipartWriter, RandomBoundaryIsSixtyLowerHexDigits) {
    const Result<std::string> a = multipart::NewRandomBoundary();
    const Result<std::string> b = multipart::NewRandomBoundary();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->size(), multipart::BoundaryLength);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
    EXPECT_NE(*a, *b);
}

TEST(MultipartWriter, BodyLayout) {
    recordingSink sink;
    Writer w(sink, "BND");
    EXPECT_EQ(w.Boundary(), "BND");
    ASSERT_TRUE(w.CreatePart({{"Content-Type", "text/plain"}, {"Content-Range", "bytes 0-2/9"}}));
    ASSERT_TRUE(w.Write("abc"));
    ASSERT_TRUE(w.CreatePart({{"Z", "1"}, {"A", "2"}, {"M", "3"}, {"A", "4"}}));
    ASSERT_TRUE(w.Write("de"));
    ASSERT_TRUE(w.Write("f"));
    ASSERT_TRUE(w.CreatePart({}));
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(sink.got,
              "--BND\r\nContent-Range: bytes 0-2/9\r\nContent-Type: text/plain\r\n\r\nabc"
              "\r\n--BND\r\nA: 2\r\nA: 4\r\nM: 3\r\nZ: 1\r\n\r\ndef"
              "\r\n--BND\r\n\r\n"
              "\r\n--BND--\r\n");
    // A part's delimiter and header lines go out together.
    EXPECT_EQ(sink.writes, 7);
}

TEST(MultipartWriter, CloseWithoutParts) {
    recordingSink sink;
    Writer w(sink, "BND");
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(sink.got, "\r\n--BND--\r\n");
}

TEST(MultipartWriter, MisuseIsAnErrorNotACrash) {
    recordingSink sink;
    Writer w(sink, "BND");
    EXPECT_FALSE(w.Write("early"));
    ASSERT_TRUE(w.Close());
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.CreatePart({}));
    EXPECT_FALSE(w.Write("late"));
    EXPECT_EQ(sink.got, "\r\n--BND--\r\n");
}

// Two parts are written as a server does it: stop at the first failure and
// close all the same. Writes: 1 and 3 header blocks, 2 and 4 part bytes,
// 5 the closing delimiter.
TEST(MultipartWriter, FailuresEndTheBody) {
    const std::string head1 = "--B\r\nX: 1\r\n\r\n";
    const std::string head2 = "\r\n--B\r\nX: 2\r\n\r\n";
    const std::string closing = "\r\n--B--\r\n";
    struct Case {
        int failOn;
        std::string body;
        bool closeOK;
    };
    const std::vector<Case> cases = {
        {0, head1 + "one" + head2 + "two" + closing, true},
        {1, closing, true},  // no part began, so the body can still be closed
        {2, head1, false},   // a part's bytes failed: no closing delimiter
        {3, head1 + "one" + closing, true},
        {4, head1 + "one" + head2, false},
        {5, head1 + "one" + head2 + "two", false},
    };
    for (const Case& c : cases) {
        recordingSink sink(c.failOn);
        Writer w(sink, "B");
        for (const char* part : {"1", "2"}) {
            if (!w.CreatePart({{"X", part}})) {
                break;
            }
            if (!w.Write(std::string_view(part) == "1" ? "one" : "two")) {
                break;
            }
        }
        const Result<void> closed = w.Close();
        EXPECT_EQ(closed.has_value(), c.closeOK) << "fail on write " << c.failOn;
        EXPECT_EQ(sink.got, c.body) << "fail on write " << c.failOn;
    }
}

TEST(MultipartWriter, NoNewPartAfterFailedPartBytes) {
    recordingSink sink(2);
    Writer w(sink, "B");
    ASSERT_TRUE(w.CreatePart({}));
    EXPECT_FALSE(w.Write("lost"));
    const Result<void> next = w.CreatePart({});
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().Message, "connection reset");
    EXPECT_EQ(sink.writes, 2);
}

}  // namespace
