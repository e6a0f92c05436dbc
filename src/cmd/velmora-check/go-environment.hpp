#pragma once

#include <string>
#include <string_view>

// The go command's settings that decide how it fetches a module, read from
// the environment as the go command reads them (go env's file is not
// read: GOENV=off is what a deployment check should assume).
namespace check {

struct GoEnvironment {
    std::string GoProxy;  // GOPROXY, "https://proxy.golang.org,direct" when unset
    std::string GoPrivate;
    std::string GoNoProxy;  // GONOPROXY, GOPRIVATE when unset
    std::string GoNoSumDB;  // GONOSUMDB, GOPRIVATE when unset
    std::string GoSumDB;    // GOSUMDB, "sum.golang.org" when unset
    std::string GoInsecure;
    std::string GoFlags;
    std::string GoVCS;
    std::string HttpProxy;   // HTTP_PROXY or http_proxy
    std::string HttpsProxy;  // HTTPS_PROXY or https_proxy
    std::string NoProxy;     // NO_PROXY or no_proxy
    std::string GitAllowProtocol;
    std::string CertFile;  // SSL_CERT_FILE
    std::string CertDir;   // SSL_CERT_DIR
};

GoEnvironment ReadGoEnvironment();

// MatchPrefixPatterns is the go command's test of GOPRIVATE and its kin:
// some comma-separated glob matches a leading run of path's elements.
bool MatchPrefixPatterns(std::string_view globs, std::string_view path);

// GlobMatch is path.Match: * and ? never match a slash; [...] classes,
// ranges, ^ negation and backslash escapes.
bool GlobMatch(std::string_view pattern, std::string_view name);

// ProxyFor is the proxy URL the go command would use for url ("" for
// none): HTTPS_PROXY for https, HTTP_PROXY for http, never for localhost
// or a loopback address or a host NO_PROXY names.
std::string ProxyFor(const GoEnvironment& env, std::string_view url);

}  // namespace check
