#include "platform/http/request-reader.hpp"

#include <algorithm>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/limits.hpp"
#include "platform/http/request-rules.hpp"

namespace http {

namespace {

namespace beast = boost::beast;
using boost::system::error_code;

// requestParser writes the request line and the header lines straight into
// the Request and drops every body byte it is given.
class requestParser final : public beast::http::basic_parser<true> {
  public:
    explicit requestParser(Request& r) : request(r) {
        setHeaderLimit(limits::MaxHeaderBytes);
        body_limit(static_cast<std::uint64_t>(limits::MaxBodyBytes));
    }

    void setHeaderLimit(size_t v) { header_limit(static_cast<std::uint32_t>(v)); }
    bool LineRead() const { return lineRead; }

  private:
    void on_request_impl(beast::http::verb, beast::string_view methodText, beast::string_view targetText, int version,
                         error_code&) override {
        const std::string_view method(methodText.data(), methodText.size());
        const std::string_view target(targetText.data(), targetText.size());
        request.Method.assign(method);
        request.RequestURI.assign(target);
        request.ProtoMajor = version / 10;
        request.ProtoMinor = version % 10;
        // The header lines share one budget with the request line: two
        // spaces, "HTTP/x.y" and CR LF beside method and target.
        const size_t line = method.size() + target.size() + 12;
        const size_t left = line < limits::MaxHeaderBytes ? limits::MaxHeaderBytes - line : 1;
        setHeaderLimit(left);
        lineRead = true;
    }
    void on_response_impl(int, beast::string_view, int, error_code&) override {}
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&) override {
        if (!inTrailer) {
            request.Header.Add(std::string_view(name.data(), name.size()),
                               std::string_view(value.data(), value.size()));
        }
    }
    void on_header_impl(error_code&) override { inTrailer = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    Request& request;
    bool lineRead = false;
    bool inTrailer = false;
};

}  // namespace

namespace {

// headScan is how far the buffered bytes of a head have been looked
// through, each byte once however the head comes in. Its offsets count from
// the front of the buffer; the parser takes whole lines only, so when it
// takes bytes every offset moves back by as many and still marks the same
// byte.
struct headScan {
    size_t scanned = 0;      // bytes looked at
    size_t lineStart = 0;    // where the line being looked at begins
    size_t handable = 0;     // whole lines, with the first byte of the next, the parser may have
    size_t lineEnd = 0;      // just past the request line's line feed, once seen
    bool afterLine = false;  // a line of this head has ended, so an empty line ends the head
    bool ended = false;      // the empty line that ends the head is in

    // look goes through the bytes not looked at yet.
    void look(std::string_view data) {
        for (size_t at = scanned; at < data.size() && !ended; ++at) {
            if (at == lineStart && afterLine && data[at] != ' ' && data[at] != '\t') {
                handable = at + 1;
            }
            if (data[at] != '\n') {
                continue;
            }
            ended = afterLine && at == lineStart + 1 && data[lineStart] == '\r';
            if (lineEnd == 0) {
                lineEnd = at + 1;
            }
            afterLine = true;
            lineStart = at + 1;
        }
        scanned = data.size();
    }

    // taken moves the offsets back by the n bytes the parser took.
    void taken(size_t n) {
        for (size_t* at : {&scanned, &lineStart, &handable, &lineEnd}) {
            *at -= std::min(*at, n);
        }
    }
};

}  // namespace

struct RequestReader::State {
    State() { input.reserve(limits::ReadChunkBytes); }

    beast::flat_buffer input{limits::MaxHeaderBytes + limits::ReadChunkBytes};
    std::optional<requestParser> parser;
    Request* request = nullptr;
    size_t headBytes = 0;  // of the request's head, taken by the parser so far
    // The parser asked for more than the bytes it was handed and left this
    // many of them; it is not handed them again before more come.
    size_t stalledAt = 0;
    bool stalled = false;
    bool badVersion = false;  // refused for its version; the status waits for the line's end
    bool ended = false;
    headScan scan;

    std::string_view buffered() const {
        return std::string_view(static_cast<const char*>(input.data().data()), input.size());
    }
    bool full() const { return input.size() == input.max_size(); }
    size_t headBytesToParse();
    // handedMore tells whether handed bytes may go to the parser: after a
    // stall, only with more than it left.
    bool handedMore(size_t handed) const { return handed > 0 && (!stalled || handed > stalledAt); }
    // put hands the parser the first handed bytes and drops what it takes.
    size_t put(size_t handed, error_code& ec);
    // stall notes that the parser left left of the bytes it was handed.
    void stall(size_t left) {
        stalled = true;
        stalledAt = left;
    }
    // refusal is the answer to a parser's error, if it refuses the request.
    std::optional<ReadResult> refusal(const error_code& ec) const;
    // waitForInput is where reading stands once the parser can go no
    // further with the bytes at hand.
    ReadResult waitForInput() const;
    ReadResult versionAnswer() const;
};

// headBytesToParse tells how many buffered bytes of a head the parser may
// be handed. Left with a part of a line, the parser stops looking at the
// head's lines until the empty line that ends it has come, so a line it
// would refuse goes unseen and the answer would hang on how the bytes came
// in. It is therefore handed whole lines only, with the first byte of the
// next (a line that begins with a space or tab continues the one before),
// unless the head is complete or no more input comes. The request line
// continues nowhere, so it goes as soon as it is whole.
size_t RequestReader::State::headBytesToParse() {
    const std::string_view data(static_cast<const char*>(input.data().data()), input.size());
    scan.look(data);
    if (ended || scan.ended) {
        return data.size();
    }
    return parser->LineRead() ? scan.handable : std::max(scan.handable, scan.lineEnd);
}

RequestReader::RequestReader() : state(std::make_unique<State>()) {}

RequestReader::~RequestReader() = default;

void RequestReader::Begin(Request& r) {
    r.Method.clear();
    r.RequestURI.clear();
    r.Header.Clear();
    r.Host.clear();
    state->headBytes = 0;
    state->stalled = false;
    state->badVersion = false;
    state->scan = headScan{};
    state->request = &r;
    state->parser.emplace(r);
}

std::span<char> RequestReader::Room() {
    beast::flat_buffer& input = state->input;
    const size_t room = input.max_size() - input.size();
    if (room == 0) {
        return {};
    }
    const size_t want = std::min(std::max(limits::ReadChunkBytes, input.capacity() - input.size()), room);
    const auto buf = input.prepare(want);
    return {static_cast<char*>(buf.data()), buf.size()};
}

void RequestReader::Commit(size_t n) { state->input.commit(n); }

void RequestReader::EndOfInput() { state->ended = true; }

void RequestReader::Restart() {
    state->input.clear();
    state->ended = false;
    state->parser.reset();
}

bool RequestReader::HasBody() const { return !state->parser->is_done(); }

void RequestReader::Finish() { state->parser.reset(); }

bool RequestReader::Idle() const { return state->input.size() == 0 && (!state->parser || !state->parser->got_some()); }

size_t RequestReader::Buffered() const { return state->input.size(); }

bool RequestReader::WorthKeeping() const { return state->input.capacity() <= limits::KeptInputCapacity; }

size_t RequestReader::State::put(size_t handed, error_code& ec) {
    stalled = false;
    const size_t used = parser->put(boost::asio::const_buffer(input.data().data(), handed), ec);
    input.consume(used);
    return used;
}

std::optional<ReadResult> RequestReader::State::refusal(const error_code& ec) const {
    if (ec == beast::http::error::header_limit) {
        return ReadResult{ReadStep::Answer, parser->is_header_done() ? 400 : 431};
    }
    if (ec == beast::http::error::body_limit) {
        return ReadResult{ReadStep::Answer, 413};
    }
    if (ec && ec != beast::http::error::need_more) {
        return ReadResult{ReadStep::Answer, 400};
    }
    return std::nullopt;
}

ReadResult RequestReader::State::waitForInput() const {
    if (full()) {
        return {ReadStep::Answer, parser->is_header_done() ? 400 : 431};
    }
    return {ended ? ReadStep::Drop : ReadStep::NeedInput};
}

// Whether the line is sound but for its version shows only at its end,
// which a read may not have brought yet.
ReadResult RequestReader::State::versionAnswer() const {
    if (buffered().find('\n') == std::string_view::npos && !ended && !full()) {
        return {ReadStep::NeedInput};
    }
    return {ReadStep::Answer, WellFormedRequestLine(buffered()) ? 505 : 400};
}

ReadResult RequestReader::ReadHeader() {
    State& s = *state;
    for (;;) {
        if (s.badVersion) {
            return s.versionAnswer();
        }
        if (s.parser->is_header_done()) {
            return {ReadStep::Done};
        }
        const size_t handed = s.headBytesToParse();
        if (!s.handedMore(handed)) {
            return s.waitForInput();
        }
        error_code ec;
        const size_t used = s.put(handed, ec);
        s.scan.taken(used);
        if (!s.parser->is_header_done() && used > 0) {
            // The parser takes the header lines it has whole and measures
            // only what is left against its limit, so the budget shrinks by
            // what it took.
            s.headBytes += used;
            if (s.headBytes >= limits::MaxHeaderBytes) {
                return {ReadStep::Answer, 431};
            }
            s.parser->setHeaderLimit(limits::MaxHeaderBytes - s.headBytes);
        }
        if (!ec && used > 0) {
            continue;
        }
        if (ec == beast::http::error::bad_version) {
            s.badVersion = true;
            continue;
        }
        if (const std::optional<ReadResult> refused = s.refusal(ec)) {
            return *refused;
        }
        s.stall(handed - used);
        if (s.parser->LineRead()) {
            return s.waitForInput();
        }
        // Short of a whole request line the parser, too, stops looking
        // until the head's end has come; it has taken nothing yet, so a
        // new one starts over with the line.
        s.parser.emplace(*s.request);
    }
}

namespace {

// The shortest ending of a chunked body, "0" CR LF CR LF. The parser's
// last-chunk step wants at least this much of it before it looks again.
constexpr size_t shortestLastChunk = 5;

}  // namespace

ReadResult RequestReader::ReadBody() {
    State& s = *state;
    s.parser->eager(true);
    for (;;) {
        if (s.parser->is_done()) {
            return {ReadStep::Done};
        }
        // Once the parser has seen the line of a chunked body's last
        // chunk, it must not be handed it again with fewer than five
        // bytes: its check wrongly counts on the CR LF of a chunk before
        // it, which a body without chunks lacks.
        const size_t handed = s.input.size();
        const bool lastChunkSeen = s.stalled && handed > 0 && s.buffered().front() == '0' &&
                                   s.buffered().substr(0, s.stalledAt).find('\n') != std::string_view::npos;
        if (!s.handedMore(handed) || (lastChunkSeen && handed < shortestLastChunk)) {
            return s.waitForInput();
        }
        error_code ec;
        const size_t used = s.put(handed, ec);
        if (!ec && used > 0) {
            continue;
        }
        if (const std::optional<ReadResult> refused = s.refusal(ec)) {
            return *refused;
        }
        s.stall(handed - used);
        return s.waitForInput();
    }
}

}  // namespace http
