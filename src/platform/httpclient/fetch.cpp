/*
 * Performs one blocking GET through libcurl and gives back either a response or a failure sorted
 * by kind. Each call sets up its own easy handle from the options and runs the transfer, while
 * libcurl passes header lines and body chunks to two callbacks that fill one local Response
 * through a shared sink. The numeric code and the redirect target are read from the handle
 * afterwards, before it is freed. An HTTP error status such as 404 still counts as a response, not
 * a failure.
 */
#include "platform/httpclient/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/base/ascii.hpp"

namespace httpclient {

namespace {

struct received {
    Response* response;
    size_t limit;
};

// Keeps at most limit bytes and drops the rest. With a limit of 10, 8 bytes held and a chunk of 5,
// room is 2: two bytes are appended and Truncated is set. A body of exactly the limit is not
// marked.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<received*>(user);
    const size_t n = size * count;
    std::string& body = r->response->Body;
    const size_t room = r->limit > body.size() ? r->limit - body.size() : 0;
    if (n > room) {
        r->response->Truncated = true;
    }
    body.append(data, std::min(n, room));
    // The whole chunk is reported as taken even when cut, since a smaller count would make libcurl
    // fail the transfer.
    return n;
}

// onHeader keeps the last status line's reason (a proxy's CONNECT answer
// comes first) and the content type.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<received*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        const size_t sp = line.find(' ');
        r->response->Status = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
        // A new status line starts a new set of headers, so a type from an earlier answer must not
        // survive into this one.
        r->response->ContentType.clear();
    } else if (line.size() > 13 && ascii::EqualFold(line.substr(0, 13), "content-type:")) {
        r->response->ContentType = std::string(ascii::TrimBlanks(line.substr(13)));
    }
    return size * count;
}

// A connection attempt that runs out of time comes back as CURLE_OPERATION_TIMEDOUT, so it counts
// as Timeout, not Connect.
FailureKind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return FailureKind::Connect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return FailureKind::Certificate;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        default:
            return FailureKind::Other;
    }
}

struct easyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct listFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<Response, Failure> Get(const std::string& url, const FetchOptions& options) {
    static std::once_flag initialised;
    // Global set-up must be done once before any handle is made, also when several threads make
    // their first call together.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, easyFree> curl(curl_easy_init());
    if (!curl) {
        return std::unexpected(Failure{FailureKind::Other, "cannot make an HTTP client"});
    }
    CURL* c = curl.get();
    Response response;
    received sink{&response, options.BodyLimit};
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, listFree> connectTo;
    for (const std::string& rule : options.ConnectTo) {
        connectTo.reset(curl_slist_append(connectTo.release(), rule.c_str()));
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to the caller, who finds the target in Location.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Timeout.count()));
    // An empty proxy also keeps libcurl from reading the environment on
    // its own: the caller decides, by its own rules.
    curl_easy_setopt(c, CURLOPT_PROXY, options.Proxy.c_str());
    // libcurl also decompresses the answer, so BodyLimit counts decompressed bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (!options.UserAgent.empty()) {
        curl_easy_setopt(c, CURLOPT_USERAGENT, options.UserAgent.c_str());
    }
    if (!options.CAFile.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, options.CAFile.c_str());
    }
    if (!options.CADir.empty()) {
        curl_easy_setopt(c, CURLOPT_CAPATH, options.CADir.c_str());
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.VerifyPeer ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.VerifyPeer ? 2L : 0L);
    if (connectTo) {
        // libcurl does not copy this list, so connectTo has to outlive the transfer.
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);

    const CURLcode done = curl_easy_perform(c);
    if (done != CURLE_OK) {
        // Not every failure fills the error buffer; the generic text for the code stands in then.
        return std::unexpected(Failure{kindOf(done), error[0] != '\0' ? error : curl_easy_strerror(done)});
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    response.Code = static_cast<int>(code);
    if (response.Status.empty() || response.Status.find(' ') == std::string::npos) {
        // HTTP/2 has no reason phrase.
        response.Status = std::to_string(code);
    }
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        // The text belongs to the handle, so it is copied before the handle goes.
        response.Location = location;
    }
    return response;
}

}  // namespace httpclient
