/*
 * Checks import paths against the live deployment and prints one verdict for each.
 * ParseOnlineArgument fills the options while the command line is read; CheckOnline then reads the
 * go environment once and runs checkPath for each path with the same settings. checkPath follows
 * the order of the go command: route, discovery, version control rule, repository, and with --deep
 * the module itself. Its findings gather in a pathReport, where the first step that fails sets
 * Failure and later steps are skipped. The output is collected in one string and written at the
 * end.
 */
#include "cmd/velmora-check/online-check.hpp"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "cmd/velmora-check/discovery.hpp"
#include "cmd/velmora-check/go-command.hpp"
#include "cmd/velmora-check/live-comparison.hpp"
#include "cmd/velmora-check/report.hpp"
#include "cmd/velmora-check/repository-check.hpp"
#include "conf/settings-location.hpp"
#include "platform/duration/parse-duration.hpp"

namespace check {

namespace {

// pathReport is what is printed for one import path.
struct pathReport {
    // Facts in the order they were found, already indented by Line, so the printer adds only line
    // ends.
    std::vector<std::string> Lines;
    std::vector<std::string> Warnings;
    // An empty string is the positive verdict, so a step that fails must put some text here. The
    // text may hold line breaks.
    std::string Failure;

    void Line(const std::string& s) { Lines.push_back("  " + s); }
};

// Looks only for three separating colons and judges neither ports nor names. Colons inside
// brackets belong to an IPv6 address: "go.example.org:443:[::1]:8443" has five in all, of which
// the three outside the brackets count.
bool validConnectTo(std::string_view rule) {
    int colons = 0;
    bool bracket = false;
    for (const char c : rule) {
        // The bracket state is updated before the colon test, so a colon right after ']' counts
        // again.
        bracket = c == '[' ? true : c == ']' ? false : bracket;
        colons += (c == ':' && !bracket) ? 1 : 0;
    }
    return colons == 3;
}

void describePage(const PageFetch& page, const ScannedPage& scanned, pathReport& r) {
    for (const std::string& step : page.Steps) {
        r.Line(step);
    }
    // Shown only when the page came from somewhere other than the URL first asked, as after a
    // redirect.
    if (!page.FinalURL.empty() && page.FinalURL != page.URL) {
        r.Line("final URL: " + page.FinalURL);
    }
    for (const MetaImport& im : scanned.Imports) {
        r.Line("go-import: " + im.Contents());
        if (!im.SubDir.empty()) {
            r.Warnings.push_back("go-import \"" + im.Contents() +
                                 "\" has a fourth field (a subdirectory): Go 1.25 and later read it, earlier go "
                                 "commands skip the tag");
        }
    }
    for (const std::string& s : scanned.GoSource) {
        r.Line("go-source: " + s);
    }
    // Code 0 means there was no HTTP answer, and then the absence of tags says nothing about the
    // page.
    if (scanned.Imports.empty() && page.Code != 0) {
        r.Line("go-import: none");
    }
    for (const std::string& m : scanned.Malformed) {
        r.Warnings.push_back("go-import \"" + m + "\" has neither three nor four fields: the go command skips it");
    }
    for (const std::string& u : scanned.Unread) {
        r.Warnings.push_back("go-import \"" + u + "\" comes after " + scanned.StoppedAt +
                             ", where the go command stops reading: it never sees the tag");
    }
}

// environmentLine shows the settings the verdicts rest on, those set.
std::string environmentLine(const GoEnvironment& e) {
    std::string s;
    // The separator depends on s being empty, not on the position in the list, so unset names
    // leave no gaps.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            s += std::string(s.empty() ? "" : " ") + name + "=" + value;
        }
    };
    add("GOPROXY", e.GoProxy);
    add("GOPRIVATE", e.GoPrivate);
    add("GONOSUMDB", e.GoNoSumDB);
    add("GOSUMDB", e.GoSumDB);
    add("GOINSECURE", e.GoInsecure);
    add("GOFLAGS", e.GoFlags);
    add("GOVCS", e.GoVCS);
    add("HTTPS_PROXY", e.HttpsProxy);
    add("HTTP_PROXY", e.HttpProxy);
    add("NO_PROXY", e.NoProxy);
    add("SSL_CERT_FILE", e.CertFile);
    add("SSL_CERT_DIR", e.CertDir);
    add("GIT_ALLOW_PROTOCOL", e.GitAllowProtocol);
    return "go environment: " + s;
}

// describeRoute says whether the go command asks a module proxy before
// its own discovery, and whether the checksum database is asked.
bool describeRoute(const std::string& path, const GoEnvironment& e, pathReport& r) {
    // Entries of GOPROXY are separated by a comma or a bar, and only the first decides the route:
    // "off,direct" gives "off". Without a separator the whole value is the entry.
    const std::string first = e.GoProxy.substr(0, e.GoProxy.find_first_of(",|"));
    // A path named by GONOPROXY bypasses the proxy list, so for it even a leading "off" does not
    // end the check.
    const bool noProxy = MatchPrefixPatterns(e.GoNoProxy, path);
    if (first == "off" && !noProxy) {
        r.Failure = "module lookup disabled by GOPROXY=off";
        return false;
    }
    // The discovery is still carried out and shown in this case, because a proxy without the
    // module in its cache depends on it.
    if (first != "direct" && !noProxy) {
        r.Line("route: GOPROXY asks " + first +
               " first, which answers from its own cache and network; the steps below are the discovery that it "
               "and GOPROXY=direct make");
    } else {
        r.Line("route: direct (the go command makes the discovery below itself)");
    }
    // Both ways of leaving the checksum database out are honoured: the database switched off, or
    // the path named by a GONOSUMDB pattern.
    if (e.GoSumDB != "off" && !MatchPrefixPatterns(e.GoNoSumDB, path)) {
        r.Line("checksums: " + e.GoSumDB +
               " is asked too; a module it cannot fetch (a private one) fails there: name it in GOPRIVATE or "
               "GONOSUMDB");
    }
    if (e.GoFlags.find("-mod=vendor") != std::string::npos) {
        r.Warnings.push_back("GOFLAGS holds -mod=vendor: go build reads the vendor directory and fetches nothing");
    }
    return true;
}

// Applies the go command's default rule, by which public modules may use git and hg only and
// private ones any system. Whether a module is private is judged by the prefix of its tag, not by
// the full import path. A mod entry names a module proxy, so no version control program is
// involved.
bool checkGoVCS(const MetaImport& im, const GoEnvironment& e, pathReport& r) {
    if (im.VCS == "mod" || im.VCS == "git" || im.VCS == "hg") {
        return true;
    }
    // The user's own GOVCS rules are not evaluated, hence the warning; it is given even when the
    // default rule then lets the system through.
    if (!e.GoVCS.empty()) {
        r.Warnings.push_back("GOVCS is set: the check applies only the go command's default rule to " + im.VCS);
    }
    if (MatchPrefixPatterns(e.GoPrivate, im.Prefix)) {
        return true;
    }
    r.Failure = "GOVCS disallows using " + im.VCS + " for public " + im.Prefix + "; see 'go help vcs'";
    return false;
}

// Returns early as soon as the verdict is known, with the lines gathered so far. A null config
// means that there is nothing to compare with.
pathReport checkPath(const std::string& importPath, const OnlineOptions& options, const HttpSettings& settings,
                     const GoCommand& go, const conf::ConfigYaml* config) {
    pathReport r;
    if (!describeRoute(importPath, settings.Env, r)) {
        return r;
    }
    // The option covers every path, GOINSECURE only the paths its patterns name. The line below
    // credits --insecure when both apply.
    const bool insecure = options.Insecure || MatchPrefixPatterns(settings.Env.GoInsecure, importPath);
    if (insecure) {
        r.Line(std::string("security: ") + (options.Insecure ? "--insecure" : "GOINSECURE") +
               ": http is tried when https fails, and certificates are not verified");
    }
    Discovery d = Discover(importPath, insecure, go.ReadsSubdirectories, settings);
    describePage(d.Page, d.Scanned, r);
    // The trust store is named because a private certificate authority is trusted only if it is in
    // there, or in the file SSL_CERT_FILE names.
    if (d.Page.Certificate) {
        r.Line("certificate: not trusted (" +
               std::string(settings.Env.CertFile.empty() ? "the system's trust store"
                                                         : "SSL_CERT_FILE=" + settings.Env.CertFile) +
               ")");
    }
    // The hint is for a server that gave no answer over https. It is left out after a certificate
    // failure, which has its own line above, and when http was allowed anyway.
    if (!d.Page.Error.empty() && !insecure && !d.Page.Answered && !d.Page.Certificate) {
        r.Line("http: not tried; the go command falls back to http only for the paths GOINSECURE names");
    }
    // The other group of go versions, the one the installed command does not belong to. It appears
    // only if that group reads the page differently.
    const std::string otherSide = go.ReadsSubdirectories ? "go commands before 1.25" : "Go 1.25 and later";
    if (!d.OtherReading.empty()) {
        r.Line(otherSide + ": " + d.OtherReading);
    }
    if (d.Match) {
        r.Line("match: " + d.Match->Contents());
        // A page of its own was fetched for the prefix, as happens when the tag's prefix is
        // shorter than the import path. Its tags are listed so that a disagreement with the first
        // page can be seen.
        if (d.PrefixPage) {
            r.Line("prefix " + d.Match->Prefix + ": its own page, which must give the same go-import:");
            for (const std::string& step : d.PrefixPage->Steps) {
                r.Line("  " + step);
            }
            if (d.PrefixScanned) {
                for (const MetaImport& im : d.PrefixScanned->Imports) {
                    r.Line("  go-import: " + im.Contents());
                }
            }
        } else {
            r.Line("prefix: the import path itself");
        }
    }
    // Stands before the test of d.Error, so that a page which was fetched but does not lead to a
    // module is still compared; the difference often explains the failure.
    if (config != nullptr && d.Page.Error.empty()) {
        for (std::string& line : CompareWithConfiguration(*config, importPath, d.Page, d.Scanned)) {
            r.Line(line);
        }
    }
    if (!d.Error.empty()) {
        r.Failure = "unrecognized import path \"" + importPath + "\": " + d.Error;
        if (!d.OtherReading.empty()) {
            // The line break starts a second line of the verdict, which appendIndented aligns
            // under the first.
            r.Failure += "\n(so says " + go.Version + "; " + otherSide + " find " + d.OtherReading + ")";
        }
        return r;
    }
    // From here on d.Match is dereferenced without a test: an empty d.Error has to mean that there
    // is a match.
    if (!checkGoVCS(*d.Match, settings.Env, r)) {
        return r;
    }
    RepositoryCheck repo = CheckRepository(*d.Match, settings);
    for (std::string& w : repo.Warnings) {
        r.Warnings.push_back(std::move(w));
    }
    // An empty Command means that there is no command line to show, so the repository's address
    // takes its place.
    if (!repo.Answered) {
        r.Line("repository: " + (repo.Command.empty() ? d.Match->RepoRoot : repo.Command) + ": no answer");
        r.Failure = "repository: " + repo.Error;
        return r;
    }
    r.Line("repository: " + repo.Command + ": " + repo.Summary);
    // Comes last, since it needs the tags the repository has just listed. The lines found are
    // shown even if the module check then fails.
    if (options.Deep) {
        ModuleCheck m = CheckModule(*d.Match, importPath, repo.Tags, settings.Timeout);
        for (const std::string& line : m.Lines) {
            r.Line("deep: " + line);
        }
        if (!m.Error.empty()) {
            r.Failure = importPath + (m.Revision.empty() ? "" : "@" + m.Revision) + ": " + m.Error;
        }
    }
    return r;
}

// Aligns continuation lines under the first by padding with the label's width: "  warning: " has
// 11 characters, so each line break in the text is followed by 11 spaces.
void appendIndented(std::string& out, std::string_view label, std::string_view text) {
    out.append(label);
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') {
            out.append(label.size(), ' ');
        }
    }
    out.push_back('\n');
}

}  // namespace

// Returns how many arguments were used, 0 for one that is no online option, and -1 for a missing
// or bad value. Options may be partly filled when -1 comes back, so the caller should give up
// then.
int ParseOnlineArgument(int argc, char** argv, int i, OnlineOptions& options) {
    const std::string_view arg = argv[i];
    if (arg == "--online") {
        options.Online = true;
        return 1;
    }
    if (arg == "--insecure") {
        options.Insecure = true;
        return 1;
    }
    if (arg == "--deep") {
        options.Deep = true;
        return 1;
    }
    if (arg == "--timeout" || arg.starts_with("--timeout=")) {
        if (arg == "--timeout" && i + 1 >= argc) {
            return -1;
        }
        // "--timeout=" is 10 characters long, so the value starts at offset 10. With the
        // two-argument form the bounds test above makes sure that argv[i + 1] is there.
        auto d = duration::ParseDuration(arg == "--timeout" ? std::string_view(argv[i + 1]) : arg.substr(10));
        // Anything below a millisecond is refused because the conversion below would cut it to
        // zero. Above that, fractions are dropped: 1500 microseconds become 1 millisecond. A later
        // --timeout replaces an earlier one.
        if (!d || *d < std::chrono::milliseconds(1)) {
            return -1;
        }
        options.Timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
        return arg == "--timeout" ? 2 : 1;
    }
    std::string_view rule;
    int used = 0;
    if (arg == "--connect-to" && i + 1 < argc) {
        rule = argv[i + 1];
        used = 2;
    } else if (arg.starts_with("--connect-to=")) {
        rule = arg.substr(13);
        used = 1;
    } else {
        // Only "--connect-to" as the last argument gets here as an error. An unknown option such
        // as "--online=1" gives 0, and the caller refuses it.
        return arg == "--connect-to" ? -1 : 0;
    }
    if (!validConnectTo(rule)) {
        return -1;
    }
    // Rules add up in the order given, unlike the timeout.
    options.ConnectTo.emplace_back(rule);
    return used;
}

bool ConfigurationPresent() {
    // Passing an error code keeps exists from throwing; a file that cannot be examined counts as
    // absent. The name is relative, so the answer depends on the working directory.
    std::error_code ignored;
    return std::filesystem::exists(conf::EnvFileName, ignored);
}

// Returns 0 when every path passes and 1 otherwise. One failing path does not stop the others from
// being checked.
int CheckOnline(const std::vector<std::string>& importPaths, const OnlineOptions& options,
                const conf::ConfigYaml* config) {
    HttpSettings settings{ReadGoEnvironment(), options.ConnectTo, options.Timeout};
    GoCommand go = FindGoCommand();
    std::string out = environmentLine(settings.Env) + "\n";
    if (go.Found) {
        out += "go command: " + go.Version +
               (go.ReadsSubdirectories ? " (reads a go-import tag's fourth field, the subdirectory)\n"
                                       : " (skips a go-import tag of four fields)\n");
    } else {
        // Judged as the older versions, whose reading fails more often.
        go.Version = "go before 1.25";
        out += "go command: none on PATH; the verdicts are for go before 1.25\n";
    }
    for (const std::string& rule : options.ConnectTo) {
        out += "connect to: " + rule + " (no proxy is used)\n";
    }
    size_t failed = 0;
    // A path's lines come first, then its warnings, then the verdict, whatever order they were
    // found in.
    for (const std::string& path : importPaths) {
        pathReport r = checkPath(path, options, settings, go, config);
        out += "online: " + path + "\n";
        for (const std::string& line : r.Lines) {
            out += line + "\n";
        }
        for (const std::string& w : r.Warnings) {
            appendIndented(out, "  warning: ", w);
        }
        if (r.Failure.empty()) {
            out += "  verdict: go get would work" + std::string(r.Warnings.empty() ? "" : " (see the warnings)") + "\n";
        } else {
            ++failed;
            appendIndented(out, "  verdict: go get would fail: ", r.Failure);
        }
    }
    if (failed == 0) {
        out += "OK: go get would work for every path (" + std::to_string(importPaths.size()) + ")\n";
    } else {
        // The noun follows the total, not the number of failures: "1 of 1 path" but "1 of 3
        // paths".
        out += "FAILED: go get would fail for " + std::to_string(failed) + " of " + std::to_string(importPaths.size()) +
               (importPaths.size() == 1 ? " path\n" : " paths\n");
    }
    WriteOut(out);
    return failed == 0 ? 0 : 1;
}

}  // namespace check
