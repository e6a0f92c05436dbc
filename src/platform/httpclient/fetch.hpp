#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

// One HTTP GET with libcurl, redirects not followed, so that the caller
// applies its own redirect rules and sees every hop.
namespace httpclient {

struct FetchOptions {
    // CAFile and CADir replace the library's trust store where given.
    std::string CAFile;
    std::string CADir;
    bool VerifyPeer = true;
    std::chrono::milliseconds ConnectTimeout{30000};
    std::chrono::milliseconds Timeout{60000};
    // ConnectTo holds curl's HOST:PORT:ADDRESS:PORT rules: the connection
    // goes to ADDRESS:PORT while HOST stays the name sent and checked in
    // the certificate.
    std::vector<std::string> ConnectTo;
    // Proxy is the proxy's URL; empty connects directly.
    std::string Proxy;
    std::string UserAgent;
    size_t BodyLimit = 4 << 20;
};

struct Response {
    // Status is the code and the server's reason phrase, "404 Not Found".
    int Code = 0;
    std::string Status;
    std::string ContentType;
    // Location is a redirect's target, made absolute.
    std::string Location;
    std::string Body;
    bool Truncated = false;
};

enum class FailureKind { Connect, Certificate, Timeout, Other };

struct Failure {
    FailureKind Kind = FailureKind::Other;
    std::string Message;
};

std::expected<Response, Failure> Get(const std::string& url, const FetchOptions& options);

}  // namespace httpclient
