#include "web/utils/partial-range-writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/utils/buffered-writer.hpp"
#include "web/utils/counting-writer.hpp"

namespace {

using web::utils::BufferedWriter;
using web::utils::ContentRangeValue;
using web::utils::CountingWriter;
using web::utils::NewPartialRangeWriter;
using web::utils::PartialRangeWriter;

// taken gives how many bytes a write reports, or -1 for an error.
int64_t taken(const Result<size_t>& r) { return r ? static_cast<int64_t>(*r) : -1; }

std::string stream(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('A' + (i * 7 + i / 26) % 58));
    }
    return s;
}

// failingSink accepts `budget` bytes in all and fails any write that would
// go past it, taking nothing of that write.
class failingSink : public http::ByteSink {
  public:
    explicit failingSink(size_t budget) : budget(budget) {}
    Result<size_t> Write(std::string_view bytes) override {
        ++writes;
        if (bytes.size() > budget) {
            return Fail("broken pipe");
        }
        budget -= bytes.size();
        got.append(bytes);
        return bytes.size();
    }
    size_t budget;
    std::string got;
    int writes = 0;
};

// shortSink takes at most `limit` bytes of each write without an error.
class shortSink : public http::ByteSink {
  public:
    explicit shortSink(size_t limit) : limit(limit) {}
    Result<size_t> Write(std::string_view bytes) override {
        const std::string_view taken = bytes.substr(0, limit);
        got.append(taken);
        return taken.size();
    }
    size_t limit;
    std::string got;
};

const std::vector<ContentRangeValue> ranges = {{0, 1}, {0, 30}, {29, 1}, {5, 10}, {12, 3}, {0, 17}, {16, 14}};

TEST(PartialRangeWriter, NewSetsIndexesFromTheRange) {
    BufferedWriter sink;
    const PartialRangeWriter w = NewPartialRangeWriter(sink, {20, 10});
    EXPECT_EQ(w.passedWriter, &sink);
    EXPECT_EQ(w.passedWriterIndex, 0);
    EXPECT_EQ(w.exclusiveLastIndex, 30);
    EXPECT_EQ(w.httpRange, (ContentRangeValue{20, 10}));
}

TEST(PartialRangeWriter, WholeStreamInOneWrite) {
    const std::string page = stream(30);
    for (const ContentRangeValue& r : ranges) {
        BufferedWriter sink;
        PartialRangeWriter w = NewPartialRangeWriter(sink, r);
        EXPECT_EQ(taken(w.Write(page)), 30);
        EXPECT_EQ(sink.Data, page.substr(r.Start, r.Length)) << r.ToField(30);
    }
}

// Every way of cutting the stream into two or three chunks must deliver
// exactly the range's bytes, in order, and report every chunk fully taken.
TEST(PartialRangeWriter, ChunkedStreamSplitAtEveryPosition) {
    const std::string page = stream(30);
    for (const ContentRangeValue& r : ranges) {
        for (size_t a = 0; a <= page.size(); ++a) {
            for (size_t b = a; b <= page.size(); ++b) {
                BufferedWriter sink;
                PartialRangeWriter w = NewPartialRangeWriter(sink, r);
                for (const std::string_view chunk :
                     {std::string_view(page).substr(0, a), std::string_view(page).substr(a, b - a),
                      std::string_view(page).substr(b)}) {
                    ASSERT_EQ(taken(w.Write(chunk)), chunk.size());
                }
                ASSERT_EQ(sink.Data, page.substr(r.Start, r.Length)) << r.ToField(30) << " cut at " << a << "," << b;
            }
        }
    }
}

TEST(PartialRangeWriter, ByteAtATime) {
    const std::string page = stream(30);
    for (const ContentRangeValue& r : ranges) {
        BufferedWriter sink;
        PartialRangeWriter w = NewPartialRangeWriter(sink, r);
        for (char c : page) {
            ASSERT_TRUE(w.Write(std::string_view(&c, 1)));
        }
        EXPECT_EQ(sink.Data, page.substr(r.Start, r.Length));
        EXPECT_EQ(w.passedWriterIndex, 30);
    }
}

TEST(PartialRangeWriter, IndexAdvances) {
    struct Case {
        std::vector<size_t> chunks;
        std::vector<int64_t> indexes;  // passedWriterIndex after each chunk
    };
    // Range [10, 20) of a stream of up to 40 bytes.
    const std::vector<Case> cases = {
        {{5, 5, 10, 10}, {5, 10, 20, 30}},  // before, touching, inside, after
        // A chunk that ends the range leaves the index at the range's end;
        // nothing after it can fall inside, so the lag is harmless.
        {{15, 15}, {15, 20}},
        {{15, 15, 7}, {15, 20, 27}},
        {{30}, {20}},
        {{0, 30}, {0, 20}},  // an empty chunk changes nothing
    };
    const std::string page = stream(40);
    for (const Case& c : cases) {
        BufferedWriter sink;
        PartialRangeWriter w = NewPartialRangeWriter(sink, {10, 10});
        size_t at = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            ASSERT_TRUE(w.Write(std::string_view(page).substr(at, c.chunks[i])));
            at += c.chunks[i];
            EXPECT_EQ(w.passedWriterIndex, c.indexes[i]) << "chunk " << i;
        }
        EXPECT_EQ(sink.Data, page.substr(10, 10));
    }
}

TEST(PartialRangeWriter, PassesTheRangeInOneWrite) {
    failingSink sink(1000);
    PartialRangeWriter w = NewPartialRangeWriter(sink, {3, 20});
    ASSERT_TRUE(w.Write(stream(30)));
    EXPECT_EQ(sink.writes, 1);
    ASSERT_TRUE(w.Write(stream(30)));
    EXPECT_EQ(sink.writes, 1);  // past the range: nothing to pass on
}

TEST(PartialRangeWriter, SinkFailureIsReported) {
    failingSink sink(5);
    PartialRangeWriter w = NewPartialRangeWriter(sink, {3, 20});
    const Result<size_t> got = w.Write(stream(30));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message, "broken pipe");
    EXPECT_EQ(sink.got, "");
    EXPECT_EQ(w.passedWriterIndex, 3);
}

TEST(PartialRangeWriter, ShortWriteMovesIndexByWhatWasTaken) {
    shortSink sink(4);
    PartialRangeWriter w = NewPartialRangeWriter(sink, {3, 20});
    EXPECT_EQ(taken(w.Write(stream(30))), 30);
    EXPECT_EQ(sink.got, stream(30).substr(3, 4));
    EXPECT_EQ(w.passedWriterIndex, 7);
}

TEST(CountingWriter, CountsEveryByteAndKeepsNone) {
    CountingWriter w;
    EXPECT_EQ(w.Length, 0);
    EXPECT_EQ(taken(w.Write("")), 0);
    EXPECT_EQ(taken(w.Write("abc")), 3);
    EXPECT_EQ(taken(w.Write(stream(1000))), 1000);
    EXPECT_EQ(w.Length, 1003);
}

}  // namespace
