#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cmd/velmora-check/go-environment.hpp"
#include "cmd/velmora-check/meta-scan.hpp"

// The go command's discovery of a custom import path, step by step: the
// page of the path, the page of the prefix it names, and the rules the
// two must pass. Each step is reported as the go command would do it; an
// error is in the go command's words.
namespace check {

// HttpSettings is what every request of the check shares.
struct HttpSettings {
    GoEnvironment Env;
    std::vector<std::string> ConnectTo;
    // Timeout bounds each request and each vcs command.
    std::chrono::milliseconds Timeout{60000};
};

// PageFetch is one discovery page as the go command gets it.
struct PageFetch {
    // URL is the page's address as the go command names it in errors.
    std::string URL;
    std::string FinalURL;
    int Code = 0;
    std::string Status;
    std::string Body;
    // Steps are the requests made, one line each, with their answers.
    std::vector<std::string> Steps;
    // Error is set when no page was got; Certificate when the reason is
    // the server's certificate.
    std::string Error;
    bool Certificate = false;
    // Answered is set once any server answered, a redirect included.
    bool Answered = false;
    // ErrorDetail is the text of a plain-text answer other than 200,
    // which the go command quotes.
    std::string ErrorDetail;
};

// FetchPage gets https://IMPORTPATH?go-get=1, falling back to http only
// when insecure (GOINSECURE names the path, or --insecure), with the go
// command's redirect rules: at most ten, and never from https to http.
PageFetch FetchPage(const std::string& importPath, bool insecure, const HttpSettings& settings);

// Discovery is the outcome of the page steps.
struct Discovery {
    PageFetch Page;
    ScannedPage Scanned;
    std::optional<MetaImport> Match;
    // Prefix is the prefix's own page, fetched when the match's prefix is
    // not the import path itself.
    std::optional<PageFetch> PrefixPage;
    std::optional<ScannedPage> PrefixScanned;
    // Error is the go command's error for the whole path, if any;
    // "unrecognized import path ..." is put before it by the caller.
    std::string Error;
    // OtherReading is what go commands on the other side of Go 1.25 (which
    // reads a fourth field) make of the page, when it differs.
    std::string OtherReading;
};

// Discover reads the pages as a go command that takes a go-import tag of
// four fields (subdirectories) or one that skips it.
Discovery Discover(const std::string& importPath, bool insecure, bool subdirectories, const HttpSettings& settings);

}  // namespace check
