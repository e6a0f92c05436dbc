#include "platform/http/request-state.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

void feed(http::RequestReader& reader, std::string_view bytes) {
    const std::span<char> room = reader.Room();
    ASSERT_GE(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    reader.Commit(bytes.size());
}

// A state comes back from the pool as good as new: what the connection
// before had read, and that its input had ended, are gone.
TEST(RequestStatePool, AStateIsTakenAgainAsNew) {
    http::RequestStatePool pool;
    const Clock::time_point now = Clock::now();
    std::unique_ptr<http::RequestState> s = pool.Take();
    const http::RequestState* taken = s.get();
    s->Begin();
    feed(s->Reader, "GET / HTTP/1.1\r\nHost: b\r\n\r\n");
    s->Reader.EndOfInput();
    EXPECT_EQ(s->Reader.ReadHeader().Step, http::ReadStep::Done);
    s->Reader.Finish();
    s->Answer = "HTTP/1.1 400 Bad Request\r\n\r\n";
    pool.Give(std::move(s), now);

    std::unique_ptr<http::RequestState> again = pool.Take();
    ASSERT_EQ(again.get(), taken);
    EXPECT_TRUE(again->Answer.empty());
    again->Begin();
    EXPECT_TRUE(again->Reader.Idle());
    feed(again->Reader, "GET / HTTP/1.1\r\nHost: a\r\n");
    EXPECT_EQ(again->Reader.ReadHeader().Step, http::ReadStep::NeedInput);
    feed(again->Reader, "\r\n");
    EXPECT_EQ(again->Reader.ReadHeader().Step, http::ReadStep::Done);
    EXPECT_EQ(again->Request.Header.Get("Host"), "a");
    again->Reader.Finish();
    pool.Give(std::move(again), now);
}

// Spares not taken for a whole tick are freed; a state holding input is
// never kept.
TEST(RequestStatePool, SparesUnusedForATickAreFreed) {
    http::RequestStatePool pool;
    Clock::time_point now = Clock::now();
    EXPECT_EQ(pool.NextTrim(), Clock::time_point::max());
    std::unique_ptr<http::RequestState> a = pool.Take();
    std::unique_ptr<http::RequestState> b = pool.Take();
    a->Begin();
    b->Begin();
    feed(b->Reader, "GET");
    pool.Give(std::move(b), now);  // holds input: freed
    pool.Give(std::move(a), now);
    ASSERT_NE(pool.NextTrim(), Clock::time_point::max());
    now = pool.NextTrim();
    pool.Trim(now);
    EXPECT_EQ(pool.NextTrim(), Clock::time_point::max());
}

}  // namespace
