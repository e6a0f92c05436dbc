#include "web/utils/multipart-source.hpp"

#include <algorithm>

#include "platform/multipart/multipart-writer.hpp"

namespace web::utils {

namespace {

// cut gives the range's bytes of page, clamped so that a page shorter than
// the length the ranges were checked against cannot be read past its end.
std::string_view cut(std::string_view page, const ContentRangeValue& range) {
    const auto start = std::min(static_cast<size_t>(range.Start), page.size());
    return page.substr(start, static_cast<size_t>(range.Length));
}

// forwardSink hands the multipart writer's output to the sink of the call
// in progress and counts what that sink took.
class forwardSink final : public http::ByteSink {
  public:
    Result<size_t> Write(std::string_view bytes) override {
        Result<size_t> written = To->Write(bytes);
        if (written) {
            Written += *written;
        }
        return written;
    }

    http::ByteSink* To = nullptr;
    size_t Written = 0;
};

class multipartSource final : public http::BodySource {
  public:
    multipartSource(MultipartBody body, std::string_view page)
        : page(page), body(std::move(body)), writer(sink, this->body.Boundary) {}

    uint64_t Size() const override { return static_cast<uint64_t>(body.BodyLength); }

    // Next writes what the writer would for the whole body in one go, in
    // the same writes, only stopping once max bytes are out.
    bool Next(http::ByteSink& out, size_t max) override {
        if (done) {
            return false;
        }
        sink.To = &out;
        sink.Written = 0;
        for (;;) {
            if (index == body.Ranges.size()) {
                return finish();
            }
            const ContentRangeValue& range = body.Ranges[index];
            if (!inPart) {
                const std::string field = range.ToField(body.PageLength);
                if (!writer.CreatePart({{"Content-Range", field}, {"Content-Type", body.PartContentType}})) {
                    return finish();
                }
                inPart = true;
                offset = 0;
            }
            if (sink.Written >= max) {
                return true;
            }
            const std::string_view bytes = cut(page, range);
            const std::string_view piece = bytes.substr(std::min(offset, bytes.size()), max - sink.Written);
            if (!writer.Write(piece)) {
                return finish();
            }
            offset += piece.size();
            if (offset >= bytes.size()) {
                inPart = false;
                ++index;
            }
            if (sink.Written >= max) {
                return true;
            }
        }
    }

  private:
    bool finish() {
        (void)writer.Close();
        done = true;
        return false;
    }

    const std::string page;
    const MultipartBody body;
    forwardSink sink;
    multipart::Writer writer;
    size_t index = 0;   // of the range being written
    size_t offset = 0;  // of its bytes already out
    bool inPart = false;
    bool done = false;
};

}  // namespace

std::unique_ptr<http::BodySource> NewMultipartSource(MultipartBody body, std::string_view page) {
    return std::make_unique<multipartSource>(std::move(body), page);
}

}  // namespace web::utils
