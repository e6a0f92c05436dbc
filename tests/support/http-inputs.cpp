/*
 * Supplies HTTP byte strings and the means to feed them to a reader in differently cut pieces.
 * WireRequests builds its inputs in code, while HttpCorpus loads them from a directory in the
 * source tree. ExpectSameAtEverySplit takes one such input with its expected result and calls the
 * caller's read function once for each way of cutting, drawing random cuts from RandomPieces.
 * Printable makes the raw bytes legible in the failure trace. The random generator belongs to the
 * caller and advances with each draw, so replaying a failure needs the same seed and the same
 * calls before it.
 */
#include "support/http-inputs.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

// Draws sizes until their sum reaches size, without trimming the last one: for size 10 and largest
// 4, draws of 4, 3 and 4 sum to 11, so a reader has to clamp the final piece. A size of 0 gives an
// empty list. The modulo needs largest to be at least 1.
std::vector<size_t> RandomPieces(size_t size, std::mt19937& random, size_t largest) {
    std::vector<size_t> pieces;
    for (size_t sum = 0; sum < size;) {
        const size_t n = 1 + random() % largest;
        pieces.push_back(n);
        sum += n;
    }
    return pieces;
}

// The ASSERT macros return from this function at the first mismatch, so later cuts are not tried,
// but the caller carries on unless it checks for a fatal failure itself.
void ExpectSameAtEverySplit(const std::string& bytes, const std::string& whole, std::mt19937& random,
                            std::initializer_list<size_t> largest,
                            const std::function<std::string(const std::vector<size_t>& pieces)>& read) {
    SCOPED_TRACE(Printable(bytes) + "\nwhole: " + Printable(whole));
    // Each cut reads the whole input again, so the work grows with the square of the length; the
    // limit keeps long inputs to the cheaper checks below. Five bytes give the pairs 1+4, 2+3, 3+2
    // and 4+1, while inputs of zero or one byte have no cut to try.
    if (bytes.size() <= 4096) {
        for (size_t at = 1; at < bytes.size(); ++at) {
            ASSERT_EQ(read({at, bytes.size() - at}), whole) << "cut at " << at;
        }
    }
    // Parentheses matter here: they make a list of bytes.size() ones, where braces would make a
    // list of two numbers.
    ASSERT_EQ(read(std::vector<size_t>(bytes.size(), 1)), whole) << "one byte at a time";
    for (const size_t most : largest) {
        ASSERT_EQ(read(RandomPieces(bytes.size(), random, most)), whole) << "pieces up to " << most;
    }
}

std::string Printable(std::string_view s) {
    std::string out;
    // The limit counts input bytes, so the escaped text can be longer than 300 characters. substr
    // accepts a shorter input as it is.
    for (char c : s.substr(0, 300)) {
        // Line ends are matched before the range test below, which would otherwise take them as
        // controls under 0x20.
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            out += "\\x" + std::to_string(static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The requests the wire tests send, one per line of their tables, and
// bodies in every framing the server reads.
std::vector<std::string> WireRequests() {
    // Ends its own line but not the head, so an entry can add more header lines before the blank
    // line that closes it.
    const std::string host = "Host: pkg.example.org\r\n";
    const std::string post = "POST /repo HTTP/1.1\r\n" + host;
    // A complete request. Placed after a body, it shows whether the reader found the body's end:
    // one byte too many or too few taken, and this request no longer starts where it should.
    const std::string page = "GET /repo?go-get=1 HTTP/1.1\r\n" + host + "\r\n";
    // The entry with a NUL passes its length, 12, because a plain literal would end at the NUL.
    // The literal after \x7f is split because b is a hex digit and would join the escape. Chunk
    // sizes are hexadecimal, so 1a announces the 26 letters that follow it.
    std::vector<std::string> r = {
        page,
        // A head whose last line feed a client sends after the rest.
        "GET /repo HTTP/1.1\r\nHost: ranges.test\r\nAccept: */*\r\n\r\n",
        page + page + "GET /repo HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
        "GET / HTTP/1.0\r\n\r\n",
        "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
        "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: TE, Close\r\n\r\n",
        "HEAD /hello HTTP/1.1\r\nHost: test\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET http://target.org/x?q HTTP/1.1\r\nHost: header.org\r\n\r\n",
        "GET //pkg/./sub/../x?go-get=1 HTTP/1.1\r\nHost: example.org\r\n\r\n",
        "GET /repo HTTP/1.1\r\nHost: example.org\r\nRange: bytes=0-,0-,0-,0-\r\n\r\n",
        "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n",
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\nHost: a\n\n",
        "GET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET / HTTP/2.0\r\nHost: a\r\n\r\n",
        "GET / HTTP/0.9\r\nHost: a\r\n\r\n",
        "GET / HTTP/1.2\r\nHost: a\r\n\r\n",
        "GET  /repo HTTP/1.1\r\n" + host + "\r\n",
        "GET /re po HTTP/1.1\r\n" + host + "\r\n",
        "GET /repo HTTP/1.1\r" + host + "\r\n",
        "GET /repo HTTP/1.1\r\n" + host + "NoColon\r\n\r\n",
        "GET /repo HTTP/1.1\r\n" + host + "X-A : b\r\n\r\n",
        "GET /repo HTTP/1.1\r\n" + host + "X-\xff: b\r\n\r\n",
        std::string("GET /repo HTTP/1.1\r\n") + host + std::string("X-A: a\0b\r\n\r\n", 12),
        "GET /repo HTTP/1.1\r\n" + host +
            "X-A: a\x7f"
            "b\r\n\r\n",
        "GET /repo HTTP/1.1\r\n" + host + "Folded: a\r\n b\r\n\r\n",
        "\r\n\r\n" + page,
        post + "Content-Length: 5\r\n\r\nabcde" + page,
        post + "Content-Length: 0\r\n\r\n" + page,
        post + "Content-Length: 99999999999999999999999\r\n\r\n",
        post + "Content-Length: -1\r\n\r\n",
        post + "Content-Length: 0x5\r\n\r\nabcde",
        post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
        post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nabcde" + page,
        post + "Content-Length: 2000000\r\n\r\n",
        post + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\nabc" + page,
        post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
        post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXX\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n200000\r\n",
        // Chunked bodies: empty, in several chunks, with extensions, with
        // trailers, and each cut short.
        post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n3;name=value\r\nabc\r\n0;last\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: one\r\nX-Other: two\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: one\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer one\r\n\r\n" + page,
        post + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n0\r\nh",
        post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r",
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\n3\r\nab",
    };
    return r;
}

std::vector<std::string> HttpCorpus() {
    std::vector<std::string> inputs;
    // Found from this source file's path as the compiler was given it, so the source tree must
    // still be there when the tests run. A missing directory makes the iterator below throw.
    const fs::path dir = fs::path(__FILE__).parent_path() / "../../fuzz/corpus/http";
    // Directory order is unspecified, so callers can't rely on an input's index.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A raw input is sent as it is after its first byte; the others are
        // read here as bytes all the same.
        if (bytes.starts_with("R")) {
            // A seed holding "RGET /" becomes "GET /". An empty file fails the test above and is
            // kept as an empty input.
            bytes.erase(0, 1);
        }
        inputs.push_back(std::move(bytes));
    }
    return inputs;
}

}  // namespace testsupport
