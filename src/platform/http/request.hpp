#pragma once

#include <string>

#include "platform/http/header-map.hpp"

namespace http {

// URL is the parsed request target.
struct URL {
    std::string Scheme;       // set only for an absolute-form target
    std::string Host;         // set only for an absolute-form target
    std::string Path;         // decoded: percent escapes resolved
    std::string RawPath;      // the path exactly as received
    std::string RawQuery;     // the text after the first "?", as received
    bool ForceQuery = false;  // the target held a "?", even with an empty query
};

// Request is what a handler sees of one request. The body, if any, has been
// read and dropped by the server.
struct Request {
    std::string Method;
    std::string RequestURI;  // the request target as received
    URL Url;
    std::string Host;  // the Host header, or the absolute-form target's host
    RequestHeaders Header;
    int ProtoMajor = 1;
    int ProtoMinor = 1;
};

}  // namespace http
