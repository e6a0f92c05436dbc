/*
 * Frames parts for a multipart body and passes them straight to a sink, keeping only the boundary
 * and a little state between calls. CreatePart opens a part, Write fills it and Close ends the
 * body. A failed Write is remembered, and later calls to CreatePart and Close return its error
 * instead of adding more framing.
 */
#include "platform/multipart/multipart-writer.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/hex.hpp"

namespace multipart {

namespace {

// Each byte becomes two hex digits, so BoundaryLength has to stay even for the digits to fill the
// boundary.
constexpr size_t randomBytes = BoundaryLength / 2;

// Boundaries come straight from the kernel's generator, which blocks only
// until it is first seeded; getrandom may return short reads and be
// interrupted.
bool fillFromKernel(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

Result<std::string> NewRandomBoundary() {
    std::array<unsigned char, randomBytes> raw{};
    if (!fillFromKernel(raw.data(), raw.size())) {
        // errno is saved first, since building the message may change it.
        const int err = errno;
        return Fail(std::string("multipart: no random bytes for a boundary: ") + std::strerror(err), err);
    }
    std::string out(BoundaryLength, '0');
    hex::EncodeTo(out.data(), raw.data(), raw.size());
    return out;
}

Writer::Writer(ByteSink& sink, std::string boundary) : sink(sink), boundary(std::move(boundary)) {}

Result<void> Writer::CreatePart(std::vector<HeaderLine> header) {
    if (closed) {
        return Fail("multipart: writer is closed");
    }
    if (partError) {
        return std::unexpected(*partError);
    }
    // The stable sort keeps lines with equal names in the caller's order; names compare byte by
    // byte, so case matters.
    std::stable_sort(header.begin(), header.end(),
                     [](const HeaderLine& a, const HeaderLine& b) { return a.Name < b.Name; });
    // Six bytes cover the leading CRLF, the "--" and the CRLF after the boundary; two more are the
    // blank line. Each header adds four for ": " and CRLF.
    size_t size = boundary.size() + 6 + 2;
    for (const HeaderLine& h : header) {
        size += h.Name.size() + h.Value.size() + 4;
    }
    std::string block;
    block.reserve(size);
    // This CRLF belongs to the delimiter, not to the previous part's bytes; the first part has
    // none before it.
    if (inPart) {
        block.append("\r\n");
    }
    block.append("--").append(boundary).append("\r\n");
    for (const HeaderLine& h : header) {
        block.append(h.Name).append(": ").append(h.Value).append("\r\n");
    }
    block.append("\r\n");
    if (auto written = sink.Write(block); !written) {
        return std::unexpected(written.error());
    }
    inPart = true;
    return {};
}

Result<size_t> Writer::Write(std::string_view bytes) {
    if (!inPart || closed) {
        return Fail("multipart: no open part to write to");
    }
    Result<size_t> written = sink.Write(bytes);
    if (!written) {
        partError = written.error();
    }
    return written;
}

Result<void> Writer::Close() {
    if (closed) {
        return {};
    }
    // Set before anything can fail, so a second Close writes nothing and returns success even if
    // the first one failed.
    closed = true;
    if (partError) {
        return std::unexpected(*partError);
    }
    std::string block;
    block.reserve(boundary.size() + 8);
    block.append("\r\n--").append(boundary).append("--\r\n");
    if (auto written = sink.Write(block); !written) {
        return std::unexpected(written.error());
    }
    return {};
}

}  // namespace multipart
