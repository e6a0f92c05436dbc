/*
 * Builds one response as a head string, a body string and at most one pending body source. Begin
 * resets the state, the first WriteHeader fixes the status and copies the handler's headers, and
 * Write and WriteFrom add body bytes while counting them in written. Finish then uses that count
 * to write the framing lines and close the head, so it must come before JoinBody and before
 * anything is sent. NextChunk refills the body from the source during sending, and Release trims
 * the buffers afterwards.
 */
#include "platform/http/connection-response.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>

#include "platform/base/ascii.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/response-head.hpp"
#include "platform/http/status-text.hpp"

namespace http {

namespace {

bool parseLength(std::string_view text, uint64_t& out) {
    // Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits. On failure out keeps
    // its old value.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// appendLengthLine writes the Content-Length line in one step, as every
// response with a body has one.
void appendLengthLine(std::string& head, uint64_t length) {
    static constexpr std::string_view name = "Content-Length: ";
    const size_t at = head.size();
    // Room for the longest 64-bit number, 20 digits, and the line end; the size returned by the
    // callback trims what was not used.
    head.resize_and_overwrite(at + name.size() + 20 + 2, [&](char* out, size_t size) {
        char* p = out + at;
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        p = std::to_chars(p, out + size, length).ptr;
        *p++ = '\r';
        *p++ = '\n';
        return static_cast<size_t>(p - out);
    });
}

// appendSink collects what a body source writes into the body buffer.
class appendSink final : public ByteSink {
  public:
    explicit appendSink(std::string& out) : out(out) {}
    Result<size_t> Write(std::string_view bytes) override {
        out.append(bytes);
        return bytes.size();
    }

  private:
    std::string& out;
};

}  // namespace

// Clearing the strings keeps their capacity for the next request. The parameter head hides the
// member of that name, hence this->head.
void ConnectionResponse::Begin(bool head, int minor, bool keepAliveWanted) {
    header.Clear();
    this->head.clear();
    body.clear();
    source.reset();
    sourceLeft = 0;
    written = 0;
    declared = 0;
    note = {};
    status = 0;
    protoMinor = minor;
    headRequest = head;
    keepAlive = keepAliveWanted;
    sayClose = false;
    wrote = false;
    bodyAllowed = true;
    hasDeclared = false;
    hasDate = false;
}

void ConnectionResponse::WriteHeader(int code) {
    if (wrote) {
        return;
    }
    wrote = true;
    if (code < 100 || code > 999) {
        code = 500;
    }
    status = code;
    // Must be set before appendHandlerHeaders, which uses it to decide on Content-Length and
    // Content-Type.
    bodyAllowed = BodyAllowedForStatus(code);
    AppendStatusLine(head, protoMinor, code);
    appendHandlerHeaders();
}

// The pieces are copied as they are, so they must carry their own colons and line ends. Their
// header names are not examined: hasDate, hasDeclared and keepAlive stay as the header map left
// them.
void ConnectionResponse::WriteHeaderWithLines(int code, std::span<const std::string_view> pieces) {
    if (wrote) {
        return;
    }
    WriteHeader(code);
    size_t size = 0;
    for (std::string_view piece : pieces) {
        size += piece.size();
    }
    const size_t at = head.size();
    // The size handed to the callback may be the capacity, larger than the
    // size asked for (libstdc++ 12), so the callback gives the end it wrote.
    head.resize_and_overwrite(at + size, [&](char* out, size_t) {
        char* p = out + at;
        for (std::string_view piece : pieces) {
            std::memcpy(p, piece.data(), piece.size());
            p += piece.size();
        }
        return static_cast<size_t>(p - out);
    });
}

// The headers go out as they stand now, so later changes to the map are not
// seen; the framing headers are the server's to decide and wait for Finish.
// The lines to send are sized first and then copied into the head in one
// go, as this runs for every response.
void ConnectionResponse::appendHandlerHeaders() {
    const std::span<const HeaderMap::Entry> entries = header.Entries();
    // The first pass over a batch marks and sizes the lines to send, and the second copies exactly
    // those. A continue in the switch skips the entry, while a break lets it through.
    bool send[limits::SentHeaderBatch];
    size_t added = 0;
    for (size_t from = 0; from < entries.size(); from += limits::SentHeaderBatch) {
        const size_t count = std::min(entries.size() - from, limits::SentHeaderBatch);
        for (size_t i = 0; i < count; ++i) {
            const HeaderMap::Entry& e = entries[from + i];
            send[i] = false;
            switch (e.Role) {
                case HeaderRole::ContentLength:
                    // A value that does not parse leaves hasDeclared false, and Finish then writes
                    // the counted length instead. With several entries the last one decides.
                    hasDeclared = bodyAllowed && parseLength(e.Value, declared);
                    continue;
                case HeaderRole::TransferEncoding:
                case HeaderRole::Invalid:
                    continue;
                case HeaderRole::Connection:
                    // A handler can only ask for the connection to end, not to be kept; Finish
                    // writes the line itself.
                    if (HasToken(e.Value, "close")) {
                        keepAlive = false;
                    }
                    continue;
                case HeaderRole::ContentType:
                    if (!bodyAllowed) {
                        continue;
                    }
                    break;
                case HeaderRole::Date:
                    hasDate = true;
                    break;
                case HeaderRole::Ordinary:
                    break;
            }
            const std::string_view name = e.Name;
            send[i] = true;
            // The 4 is for ": " and the line end: "Vary" with "Accept" takes 4 + 6 + 4 = 14 bytes.
            added += name.size() + e.Value.size() + 4;
        }
        const size_t at = head.size();
        head.resize_and_overwrite(at + added, [&](char* out, size_t) {
            char* p = out + at;
            for (size_t i = 0; i < count; ++i) {
                if (!send[i]) {
                    continue;
                }
                const HeaderMap::Entry& e = entries[from + i];
                std::memcpy(p, e.Name.data(), e.Name.size());
                p += e.Name.size();
                *p++ = ':';
                *p++ = ' ';
                if (e.LineBreak) {
                    // Only e.Value.size() bytes were counted for this value, so the copy must not
                    // be longer than the original.
                    p = CopyHeaderValue(p, e.Value);
                } else {
                    std::memcpy(p, e.Value.data(), e.Value.size());
                    p += e.Value.size();
                }
                *p++ = '\r';
                *p++ = '\n';
            }
            return static_cast<size_t>(p - out);
        });
        added = 0;
    }
}

Result<size_t> ConnectionResponse::Write(std::string_view bytes) {
    if (!wrote) {
        WriteHeader(200);
    }
    if (!bodyAllowed) {
        return Fail("http: request method or response status code does not allow body");
    }
    if (headRequest) {
        // Nothing is stored for HEAD, but the count lets Finish announce the length the body would
        // have had.
        written += bytes.size();
        return bytes.size();
    }
    // Bytes after a source follow all of its bytes; this is unusual
    // enough for the source to be drained into the buffer.
    while (source) {
        // Each pull takes bytes, finishes the source or fails, so this loop ends.
        if (auto pulled = pull(std::numeric_limits<size_t>::max()); !pulled) {
            return std::unexpected(pulled.error());
        }
    }
    if (hasDeclared && written + bytes.size() > declared) {
        // The part that fits is kept: with 10 declared and 8 written, 5 more bytes add 2 and the
        // call fails. Outside HEAD, written never passes declared, so the subtraction cannot wrap.
        const size_t room = static_cast<size_t>(declared - written);
        body.append(bytes.substr(0, room));
        written += room;
        return Fail("http: wrote more than the declared Content-Length");
    }
    body.append(bytes);
    written += bytes.size();
    return bytes.size();
}

void ConnectionResponse::WriteFrom(std::unique_ptr<BodySource> next) {
    if (!wrote) {
        WriteHeader(200);
    }
    if (!bodyAllowed || next == nullptr) {
        return;
    }
    while (source) {
        // There is no result to return here, but the failed pull has already cleared keepAlive, so
        // the connection ends after this answer.
        if (!pull(std::numeric_limits<size_t>::max())) {
            return;
        }
    }
    const uint64_t size = next->Size();
    if (headRequest) {
        written += size;
        return;
    }
    // A declared length is the framing, so what goes past it is never taken.
    const uint64_t keep = hasDeclared ? std::min(size, declared - written) : size;
    // The source's bytes are counted before they are read, so Finish can write the length while
    // the body is still to come. With 100 declared, 40 written and a source of 80, keep is 60.
    written += keep;
    if (keep > 0) {
        source = std::move(next);
        sourceLeft = keep;
    }
}

Result<void> ConnectionResponse::NextChunk() {
    // The previous chunk must be fully sent by now, and views taken from Body() must be fetched
    // again.
    body.clear();
    return pull(limits::StreamChunkBytes);
}

// pull appends the source's next bytes to the body, up to what the framing
// counted for it, and lets the source go once that much is in.
Result<void> ConnectionResponse::pull(size_t max) {
    if (!source) {
        return {};
    }
    appendSink sink(body);
    const size_t at = body.size();
    const bool more = source->Next(sink, static_cast<size_t>(std::min<uint64_t>(max, sourceLeft)));
    const uint64_t got = body.size() - at;
    if (got >= sourceLeft) {
        // A source that wrote more than was left is cut back: with 10 left and 12 written, the
        // last 2 are dropped.
        body.resize(at + static_cast<size_t>(sourceLeft));
        sourceLeft = 0;
        source.reset();
        return {};
    }
    sourceLeft -= got;
    // No progress counts as failure even when the source promises more; otherwise the draining
    // loops could spin forever. The announced length can no longer be met, so the connection must
    // not be reused.
    if (!more || got == 0) {
        source.reset();
        keepAlive = false;
        return Fail("http: body source ended short of its length");
    }
    return {};
}

void ConnectionResponse::Finish() {
    if (!wrote) {
        WriteHeader(200);
    }
    if (bodyAllowed) {
        if (hasDeclared) {
            appendLengthLine(head, declared);
            if (!headRequest && written < declared) {
                // The client would take the next response's first bytes for the missing part of
                // this body, so the connection has to end. This must be settled before the
                // Connection line is chosen below.
                keepAlive = false;
            }
        } else if (!headRequest || written > 0) {
            // An empty answer says 0, but a HEAD answer for which nothing was counted gets no
            // length line, as the real length is not known.
            appendLengthLine(head, written);
        }
    }
    if (!hasDate) {
        AppendDate(head);
    }
    // HTTP/1.0 closes by default, so there the close line is written only when EndConnection asked
    // for it, and keeping the connection has to be said explicitly.
    if (!keepAlive && (protoMinor >= 1 || sayClose)) {
        head.append("Connection: close\r\n");
    } else if (keepAlive && protoMinor == 0) {
        head.append("Connection: keep-alive\r\n");
    }
    head.append("\r\n");
}

void ConnectionResponse::JoinBody() {
    if (source || body.empty() || body.size() > limits::JoinedBodyBytes) {
        return;
    }
    // Valid only after Finish, since the blank line must already end the head. The append may move
    // the string, so Head() has to be read after this call.
    head.append(body);
    body.clear();
}

void ConnectionResponse::Release() {
    for (const HeaderMap::Entry& e : header.Entries()) {
        if (e.Name.capacity() > limits::KeptHeaderCapacity || e.Value.capacity() > limits::KeptHeaderCapacity) {
            // One oversized string discards the whole map. The loop must stop here because the
            // entries it walks are gone.
            header = HeaderMap{};
            break;
        }
    }
    if (body.capacity() > limits::KeptBodyCapacity) {
        // Swapping with a temporary frees the memory, which clear() would keep. Status and
        // keepAlive are untouched, so KeepAlive() can still be asked after Release.
        std::string().swap(body);
    }
    if (head.capacity() > limits::KeptBodyCapacity) {
        std::string().swap(head);
    }
}

}  // namespace http
