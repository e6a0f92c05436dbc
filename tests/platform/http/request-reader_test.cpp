#include "platform/http/request-reader.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/http-inputs.hpp"
#include "support/mutation.hpp"

namespace {

// Must stay above post, which is built from it: globals in one file are initialized in the order
// they are defined.
const std::string host = "Host: pkg.example.org\r\n";
// Ends after the Host line without the blank line, so each use can add its framing headers before
// closing the head.
const std::string post = "POST /repo HTTP/1.1\r\n" + host;

// transcript reads bytes through a reader in pieces of the given sizes, the
// way a connection does (the header, then the body, then the next request;
// once the input has ended, one more read without new bytes), and tells
// what came of it. Where the input ends shows, so a request that completes
// only once the end is marked reads differently from one read whole.
std::string transcript(std::string_view bytes, const std::vector<size_t>& pieces) {
    http::RequestReader reader;
    http::Request request;
    reader.Begin(request);
    std::string out;
    size_t at = 0;
    size_t piece = 0;
    bool header = true;
    for (int requests = 0; requests < 64;) {
        const http::ReadResult r = header ? reader.ReadHeader() : reader.ReadBody();
        switch (r.Step) {
            case http::ReadStep::NeedInput: {
                if (at == bytes.size()) {
                    out += "end: ";
                    reader.EndOfInput();
                    continue;
                }
                const size_t want = piece < pieces.size() ? pieces[piece++] : bytes.size() - at;
                size_t left = std::min(want, bytes.size() - at);
                // A piece larger than the room goes in as the room allows.
                while (left > 0) {
                    const std::span<char> room = reader.Room();
                    if (room.empty()) {
                        break;
                    }
                    const size_t n = std::min(left, room.size());
                    std::memcpy(room.data(), bytes.data() + at, n);
                    reader.Commit(n);
                    at += n;
                    left -= n;
                }
                continue;
            }
            case http::ReadStep::Drop:
                return out + "drop";
            case http::ReadStep::Answer:
                return out + "answer " + std::to_string(r.Status);
            case http::ReadStep::Done:
                break;
        }
        if (header) {
            out += request.Method + " " + request.RequestURI + " " + std::to_string(request.ProtoMajor) + "." +
                   std::to_string(request.ProtoMinor);
            for (const auto& [name, value] : request.Header.Lines()) {
                out += " | " + name + ": " + value;
            }
            header = !reader.HasBody();
            if (!header) {
                out += " + body";
                continue;
            }
        }
        out += "\n";
        header = true;
        reader.Finish();
        reader.Begin(request);
        ++requests;
    }
    return out + "too many";
}

// mutated is a valid stream of requests with a few bytes changed, cut or
// repeated.
std::string mutated(std::string s, std::mt19937& random) {
    return testsupport::Mutated(std::move(s), random, 3, "\r\n:0; ");
}

// Every input, read in every two pieces, one byte at a time and in random
// pieces, comes to what it comes to when read whole.
void expectSameAtEverySplit(const std::string& bytes, std::mt19937& random) {
    testsupport::ExpectSameAtEverySplit(bytes, transcript(bytes, {}), random, {3, 16, 700, 5000},
                                        [&](const std::vector<size_t>& pieces) { return transcript(bytes, pieces); });
}

TEST(RequestReader, EveryWireRequestReadsTheSameAtEverySplit) {
    std::mt19937 random(20);
    for (const std::string& bytes : testsupport::WireRequests()) {
        expectSameAtEverySplit(bytes, random);
    }
}

TEST(RequestReader, EveryFuzzSeedReadsTheSameAtEverySplit) {
    std::mt19937 random(21);
    const std::vector<std::string> inputs = testsupport::HttpCorpus();
    ASSERT_FALSE(inputs.empty());
    for (const std::string& bytes : inputs) {
        expectSameAtEverySplit(bytes, random);
    }
}

TEST(RequestReader, MutatedRequestsReadTheSameAtEverySplit) {
    std::mt19937 random(22);
    const std::vector<std::string> valid = testsupport::WireRequests();
    for (int i = 0; i < 1500; ++i) {
        expectSameAtEverySplit(mutated(valid[random() % valid.size()], random), random);
    }
}

TEST(RequestReader, OversizedHeadsReadTheSameInAnyPieces) {
    std::mt19937 random(23);
    const std::string line = "X-Pad: " + std::string(100, 'p') + "\r\n";
    std::string lines;
    // Each line is 109 bytes, so the loop ends with 658 of them, 71722 bytes: too much in total
    // although no single line is long.
    while (lines.size() < 70 * 1024) {
        lines += line;
    }
    // The excess sits in one value, in the target, in many lines and in the trailers. The two
    // inputs at the edge have 54 bytes of fixed text and 65465 or 65466 of padding, 65519 and
    // 65520 in all, so a count that depended on the pieces would tip one of them over.
    const std::vector<std::string> inputs = {
        "GET /repo HTTP/1.1\r\n" + host + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
        "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
        "GET /repo HTTP/1.1\r\n" + host + lines + "\r\n",
        // Just within the budget and just past it.
        "GET /repo HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024 - 71, 'a') + "\r\n\r\n",
        "GET /repo HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024 - 70, 'a') + "\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" + lines + "\r\n",
    };
    for (const std::string& bytes : inputs) {
        expectSameAtEverySplit(bytes, random);
    }
}

TEST(RequestReader, ReadsRequestsAndTheirBodies) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string outcome;
    };
    const std::string get = "GET /x 1.1 | Host: pkg.example.org\n";
    const std::string end = "end: drop";
    const Case cases[] = {
        {"one request", "GET /x HTTP/1.1\r\n" + host + "\r\n", get + end},
        {"a body by length", post + "Content-Length: 2\r\n\r\nab" + "GET /x HTTP/1.1\r\n" + host + "\r\n",
         "POST /repo 1.1 | Host: pkg.example.org | Content-Length: 2 + body\n" + get + end},
        {"trailers are not headers", post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: 1\r\n\r\n",
         "POST /repo 1.1 | Host: pkg.example.org | Transfer-Encoding: chunked + body\n" + end},
        {"the last chunk cut short", post + "Transfer-Encoding: chunked\r\n\r\n0\r\nh",
         "POST /repo 1.1 | Host: pkg.example.org | Transfer-Encoding: chunked + body" + end},
        {"garbage", "GARBAGE\r\n\r\n", "answer 400"},
        {"an unknown version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", "answer 505"},
        {"a body too large", post + "Content-Length: 2000000\r\n\r\n", "answer 413"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transcript(c.bytes, {}), c.outcome) << c.name;
    }
}

}  // namespace

namespace {

// What the bytes so far settle is answered without waiting for more; what
// they leave open waits.
TEST(RequestReader, AnswersAsSoonAsTheBytesSettleIt) {
    struct Case {
        std::string bytes;
        http::ReadStep step;
        int status;
    };
    const Case cases[] = {
        {"GET /re po HTTP/1.1\r\n", http::ReadStep::Answer, 400},
        {"GET / HTTP/1.1\nHost: a\n", http::ReadStep::Answer, 400},
        {"GARBAGE\r\n", http::ReadStep::Answer, 400},
        {"GET / HTTP/2.0\r\n", http::ReadStep::Answer, 505},
        {"GET / HTTP/1.1\r\nX-\xff: b\r\nHost", http::ReadStep::Answer, 400},
        // Whether the version is sound shows at the line's end.
        {"GET / HTTP/2.0", http::ReadStep::NeedInput, 0},
        // A header line may go on in the next one.
        {"GET / HTTP/1.1\r\nHost: a\r\n", http::ReadStep::NeedInput, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n \tb\r\n", http::ReadStep::NeedInput, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", http::ReadStep::Done, 0},
    };
    for (const Case& c : cases) {
        http::RequestReader reader;
        http::Request request;
        reader.Begin(request);
        const std::span<char> room = reader.Room();
        ASSERT_GE(room.size(), c.bytes.size());
        std::memcpy(room.data(), c.bytes.data(), c.bytes.size());
        reader.Commit(c.bytes.size());
        const http::ReadResult r = reader.ReadHeader();
        EXPECT_EQ(r.Step, c.step) << testsupport::Printable(c.bytes);
        EXPECT_EQ(r.Status, c.status) << testsupport::Printable(c.bytes);
    }
}

}  // namespace
