/*
 * Asks the repository or module proxy that a page names whether it answers, then optionally
 * fetches the repository to compare its go.mod with the import path. CheckRepository goes over
 * HTTP for "mod" and otherwise runs the version control tool, collecting tags where it can.
 * CheckModule takes those tags, picks the latest release with LatestTag, fetches it into a scratch
 * directory and reads the declared path with ModuleLine. The commands go through run, which sets
 * the timeout and environment and turns each way of failing into one message.
 */
#include "cmd/velmora-check/repository-check.hpp"

#include <stdlib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/base/ascii.hpp"
#include "platform/duration/format-duration.hpp"
#include "platform/httpclient/fetch.hpp"
#include "platform/process/run.hpp"

namespace check {

namespace {

using namespace std::chrono_literals;

// The go command keeps git from asking for a password on the terminal;
// so does the check, which must never wait for input.
// A page names the repository, so it must not choose one of the transports
// git leaves to the user (such as ext::, which runs a command).
const std::vector<std::string> vcsEnvironment{"GIT_TERMINAL_PROMPT=0", "GCM_INTERACTIVE=never",
                                              "GIT_PROTOCOL_FROM_USER=0", "HGPLAIN=1"};

// For messages only: arguments are not quoted, and the commands themselves are run from the
// vector.
std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv) {
        s += (s.empty() ? "" : " ") + a;
    }
    return s;
}

// lastLines are the last count lines of a command's output, where its
// reason for failing is.
std::string lastLines(std::string_view output, size_t count) {
    // Trailing newlines go first, or they would count as lines.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.remove_suffix(1);
    }
    size_t start = output.size();
    for (size_t n = 0; n < count && start > 0; ++n) {
        // Searching from start - 1 steps over the newline found in the round before. For "a\nb\nc"
        // and a count of 2, start goes 5, 3, 1; the tail "\nb\nc" then loses its leading newline.
        const size_t nl = output.rfind('\n', start - 1);
        start = nl == std::string_view::npos ? 0 : nl;
    }
    std::string_view tail = output.substr(start);
    if (tail.starts_with('\n')) {
        tail.remove_prefix(1);
    }
    return std::string(tail);
}

// When ok is false, error holds a message ready to show, and output whatever the command printed,
// if it ran.
struct ran {
    bool ok = false;
    std::string output;
    std::string error;
};

// The go command puts no bound on a vcs command; a check must end.
ran run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& dir = "") {
    process::RunOptions o;
    o.Timeout = timeout;
    o.Env = vcsEnvironment;
    o.Dir = dir;
    auto r = process::Run(argv, o);
    if (!r) {
        // ENOENT most often means that the tool is missing, which deserves plainer words than the
        // system's message.
        return {false, "", r.error().Code == ENOENT ? argv[0] + " is not installed here" : r.error().Message};
    }
    if (r->TimedOut) {
        return {false, r->Output, joined(argv) + ": no answer within " + duration::FormatDuration(timeout)};
    }
    if (r->ExitStatus != 0) {
        const std::string tail = lastLines(r->Output, 3);
        return {false, r->Output,
                joined(argv) + ": exit status " + std::to_string(r->ExitStatus) + (tail.empty() ? "" : "\n" + tail)};
    }
    return {true, std::move(r->Output), ""};
}

// Empty when there is no "://", as in git's short form user@host:path; secureScheme does not find
// an empty scheme in its built-in list.
std::string schemeOf(std::string_view url) {
    const size_t colon = url.find("://");
    return colon == std::string_view::npos ? "" : ascii::ToLower(url.substr(0, colon));
}

// secureScheme is the go command's own list, with git's
// GIT_ALLOW_PROTOCOL taking its place for git.
bool secureScheme(const std::string& vcs, const std::string& scheme, const std::string& gitAllow) {
    // The variable replaces the list rather than adding to it: with "https:file", file passes and
    // ssh does not. Only git is judged by it.
    if (vcs == "git" && !gitAllow.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t end = gitAllow.find(':', start);
            // For the last name end is npos, and the huge length that results is cut by substr to
            // the rest of the string.
            if (gitAllow.substr(start, end - start) == scheme) {
                return true;
            }
            if (end == std::string::npos) {
                return false;
            }
            start = end + 1;
        }
    }
    static constexpr std::array<std::string_view, 5> secure{"https", "git+ssh", "bzr+ssh", "svn+ssh", "ssh"};
    for (std::string_view s : secure) {
        if (s == scheme) {
            return true;
        }
    }
    return false;
}

// Reads lines of the form hash, tab, ref name; the 11 below is the length of "\trefs/tags/". An
// annotated tag is listed a second time with "^{}" after its name, and skipping that line keeps
// each tag counted once.
std::vector<std::string> tagsOf(const std::string& lsRemote) {
    std::vector<std::string> tags;
    size_t start = 0;
    while (start < lsRemote.size()) {
        size_t end = lsRemote.find('\n', start);
        if (end == std::string::npos) {
            end = lsRemote.size();
        }
        std::string_view line(lsRemote.data() + start, end - start);
        const size_t ref = line.find("\trefs/tags/");
        if (ref != std::string_view::npos) {
            std::string_view tag = line.substr(ref + 11);
            if (!tag.ends_with("^{}")) {
                tags.emplace_back(tag);
            }
        }
        start = end + 1;
    }
    return tags;
}

// escapedModulePath is the proxy protocol's case encoding: each upper-case
// letter becomes "!" and the lower-case one.
std::string escapedModulePath(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('!');
            out.push_back(ascii::ToLower(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

RepositoryCheck checkProxy(const MetaImport& im, const HttpSettings& settings) {
    RepositoryCheck c;
    std::string base = im.RepoRoot;
    while (base.ends_with('/')) {
        base.pop_back();
    }
    const std::string url = base + "/" + escapedModulePath(im.Prefix) + "/@v/list";
    c.Command = "GET " + url;
    httpclient::FetchOptions o;
    o.CAFile = settings.Env.CertFile;
    o.CADir = settings.Env.CertDir;
    o.ConnectTo = settings.ConnectTo;
    o.UserAgent = "Go-http-client/1.1";
    // ConnectTo already says where to connect, so a proxy from the environment is used only
    // without it.
    if (settings.ConnectTo.empty()) {
        o.Proxy = ProxyFor(settings.Env, url);
    }
    o.Timeout = settings.Timeout;
    // Connecting may take 30 seconds at most, and never longer than the whole request: a timeout
    // of 60s gives 30s, one of 10s gives 10s.
    o.ConnectTimeout = std::min<std::chrono::milliseconds>(settings.Timeout, 30s);
    auto r = httpclient::Get(url, o);
    if (!r) {
        c.Error = "Get \"" + url + "\": " + r.error().Message;
        return c;
    }
    if (r->Code != 200) {
        c.Error = "reading " + url + ": " + r->Status;
        return c;
    }
    // An empty list is still an answer: Answered is true and the summary reads "0 versions".
    c.Answered = true;
    size_t start = 0;
    while (start < r->Body.size()) {
        // The min turns npos into the body's size, so a last line without a newline is read too.
        const size_t end = std::min(r->Body.find('\n', start), r->Body.size());
        std::string_view v = ascii::TrimBlanks(std::string_view(r->Body).substr(start, end - start));
        if (!v.empty()) {
            c.Tags.emplace_back(v);
        }
        start = end + 1;
    }
    c.Summary = std::to_string(c.Tags.size()) + (c.Tags.size() == 1 ? " version" : " versions");
    return c;
}

// Clears ok on failure and never sets it, so one flag can cover several calls. The limit of nine
// digits keeps n within an int; a leading zero is refused, as semantic versions do, though "0"
// itself passes.
int number(std::string_view s, bool& ok) {
    if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0')) {
        ok = false;
        return 0;
    }
    int n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            ok = false;
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

// Accepts exactly vMAJOR.MINOR.PATCH. "v1.10.0" gives {1, 10, 0}; "v1.2.0-rc1" fails because
// "0-rc1" is not a number, so pre-releases are never chosen as latest.
std::optional<std::array<int, 3>> releaseVersion(std::string_view tag) {
    if (!tag.starts_with('v')) {
        return std::nullopt;
    }
    tag.remove_prefix(1);
    std::array<int, 3> v{};
    bool ok = true;
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = tag.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) {
            return std::nullopt;
        }
        v[i] = number(tag.substr(0, dot), ok);
        tag = dot == std::string_view::npos ? std::string_view() : tag.substr(dot + 1);
    }
    return ok ? std::optional(v) : std::nullopt;
}

// scratch is a directory of the check's own, removed with what is in it.
struct scratch {
    // Empty when the directory could not be made; the user of the struct must test this before
    // building paths from it.
    std::string Path;
    scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-check.XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
        if (::mkdtemp(pattern.data()) != nullptr) {
            Path = pattern;
        }
    }
    ~scratch() {
        if (!Path.empty()) {
            // With an error code, a failed removal is dropped instead of thrown out of the
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    }
};

// codeDir is where the go command looks for the go.mod of module path
// below a repository whose root is prefix.
std::string codeDir(const MetaImport& im, std::string_view modulePath) {
    std::string dir = im.SubDir;
    if (modulePath.size() > im.Prefix.size()) {
        // The + 1 skips the slash after the prefix, so modulePath must be the prefix itself or lie
        // below it. With prefix example.com/m and subdirectory src, example.com/m/a gives "src/a",
        // and example.com/m gives "src".
        const std::string rest(modulePath.substr(im.Prefix.size() + 1));
        dir = dir.empty() ? rest : dir + "/" + rest;
    }
    return dir;
}

}  // namespace

std::optional<std::string> LatestTag(const std::vector<std::string>& tags, std::string_view prefix) {
    std::optional<std::array<int, 3>> best;
    std::optional<std::string> name;
    for (const std::string& t : tags) {
        if (!t.starts_with(prefix)) {
            continue;
        }
        if (auto v = releaseVersion(std::string_view(t).substr(prefix.size())); v && (!best || *v > *best)) {
            best = v;
            name = t;
        }
    }
    return name;
}

std::optional<std::string> ModuleLine(std::string_view gomod) {
    size_t start = 0;
    while (start < gomod.size()) {
        const size_t end = std::min(gomod.find('\n', start), gomod.size());
        std::string_view line = gomod.substr(start, end - start);
        start = end + 1;
        // The comment is cut before trimming, so the blanks in front of it go as well: `module
        // "example.com/m" // note` ends as example.com/m.
        if (const size_t comment = line.find("//"); comment != std::string_view::npos) {
            line = line.substr(0, comment);
        }
        line = ascii::TrimBlanks(line);
        // The size test comes before line[6] is read, and the blank required there keeps a longer
        // word such as "modules" from matching.
        if (!line.starts_with("module") || line.size() < 7 || (line[6] != ' ' && line[6] != '\t')) {
            continue;
        }
        std::string_view path = ascii::TrimBlanks(line.substr(7));
        if (path.size() >= 2 && (path.front() == '"' || path.front() == '`') && path.back() == path.front()) {
            path = path.substr(1, path.size() - 2);
        }
        return std::string(path);
    }
    return std::nullopt;
}

// Error is set when the repository could not be asked or refused; Answered is set otherwise. An
// insecure scheme only adds a warning, and the check goes on.
RepositoryCheck CheckRepository(const MetaImport& im, const HttpSettings& settings) {
    if (im.VCS == "mod") {
        return checkProxy(im, settings);
    }
    RepositoryCheck c;
    const std::string scheme = schemeOf(im.RepoRoot);
    if (!secureScheme(im.VCS, scheme, settings.Env.GitAllowProtocol)) {
        c.Warnings.push_back("repository " + im.RepoRoot + ": " + scheme + "://" +
                             " is not a secure scheme: nothing proves that what is fetched comes from "
                             "the repository meant");
    }
    // A tool could take such a URL for an option. The bzr command below has no "--" to end its
    // options, so this test must stay ahead of building argv.
    if (im.RepoRoot.starts_with('-')) {
        c.Error = "repository URL \"" + im.RepoRoot + "\" starts with \"-\": not passed to " + im.VCS;
        return c;
    }
    std::vector<std::string> argv;
    if (im.VCS == "git") {
        argv = {"git", "ls-remote", "-q", "--", im.RepoRoot};
    } else if (im.VCS == "hg") {
        argv = {"hg", "identify", "--", im.RepoRoot};
    } else if (im.VCS == "svn") {
        argv = {"svn", "info", "--", im.RepoRoot};
    } else if (im.VCS == "bzr") {
        argv = {"bzr", "info", im.RepoRoot};
    } else {
        // Answered is set here with no command run, so that a system this check cannot query does
        // not count as a failure; Command stays empty.
        c.Answered = true;
        c.Summary = "not checked: " + im.VCS + " has no command that asks a remote repository";
        return c;
    }
    c.Command = joined(argv);
    ran r = run(argv, settings.Timeout);
    if (!r.ok) {
        c.Error = r.error;
        return c;
    }
    c.Answered = true;
    // Only git's command lists tags. For hg, Tags stays empty and CheckModule lists them from its
    // clone.
    if (im.VCS == "git") {
        c.Tags = tagsOf(r.output);
        c.Summary = "answered, " + std::to_string(c.Tags.size()) + (c.Tags.size() == 1 ? " tag" : " tags");
    } else {
        c.Summary = "answered";
    }
    return c;
}

// The tags argument serves git alone; for hg the list comes from the clone. Finding no go.mod is
// not an error, but one without a module line or declaring another path is.
ModuleCheck CheckModule(const MetaImport& im, const std::string& importPath, const std::vector<std::string>& tags,
                        std::chrono::milliseconds timeout) {
    ModuleCheck m;
    if (im.VCS != "git" && im.VCS != "hg") {
        m.Lines.push_back("go.mod: not read (--deep reads git and hg repositories)");
        return m;
    }
    // Returns with no line and no error, since CheckRepository already reports this URL.
    if (im.RepoRoot.starts_with('-')) {
        return m;
    }
    // Declared ahead of read, which needs the files; each return from here on removes the
    // directory.
    scratch dir;
    if (dir.Path.empty()) {
        m.Error = "cannot make a scratch directory";
        return m;
    }
    const std::string repo = dir.Path + "/repo";
    // Tags of a module in a subdirectory carry its path: for SubDir "sub" the release is
    // "sub/v1.2.0".
    const std::string tagPrefix = im.SubDir.empty() ? "" : im.SubDir + "/";
    std::optional<std::string> tag = LatestTag(tags, tagPrefix);
    std::string revision;
    std::function<std::optional<std::string>(const std::string&)> read;
    if (im.VCS == "git") {
        // The full ref name keeps a branch with the tag's name from being fetched instead.
        revision = tag ? "refs/tags/" + *tag : "HEAD";
        // Fetching into an empty repository allows asking for one revision at depth 1. If init
        // fails, its result stands in for the fetch's, so one test covers both.
        ran init = run({"git", "init", "-q", repo}, timeout);
        ran fetch =
            init.ok ? run({"git", "-C", repo, "fetch", "-q", "--depth=1", "--", im.RepoRoot, revision}, timeout) : init;
        if (!fetch.ok) {
            m.Error = fetch.error;
            return m;
        }
        // Captures by reference, so read must not outlive this call. Whatever makes the command
        // fail counts as no file there, and the search moves on to the parent.
        read = [&](const std::string& path) -> std::optional<std::string> {
            ran show = run({"git", "-C", repo, "show", "FETCH_HEAD:" + path}, timeout);
            return show.ok ? std::optional(show.output) : std::nullopt;
        };
    } else {
        // -U leaves out the working copy, which is not needed because hg cat reads from the
        // history.
        ran clone = run({"hg", "clone", "-U", "--", im.RepoRoot, repo}, timeout);
        if (!clone.ok) {
            m.Error = clone.error;
            return m;
        }
        ran hgTags = run({"hg", "-R", repo, "tags", "-q"}, timeout);
        std::vector<std::string> found;
        size_t start = 0;
        // A failed listing leaves found empty, and the default branch is read instead.
        while (hgTags.ok && start < hgTags.output.size()) {
            const size_t end = std::min(hgTags.output.find('\n', start), hgTags.output.size());
            found.emplace_back(ascii::TrimBlanks(std::string_view(hgTags.output).substr(start, end - start)));
            start = end + 1;
        }
        tag = LatestTag(found, tagPrefix);
        // Must be set before read is called, since the lambda refers to this variable.
        revision = tag ? *tag : "default";
        read = [&](const std::string& path) -> std::optional<std::string> {
            ran cat = run({"hg", "-R", repo, "cat", "-r", revision, "--", repo + "/" + path}, timeout);
            return cat.ok ? std::optional(cat.output) : std::nullopt;
        };
    }
    // The go command names the version without the subdirectory's prefix.
    m.Revision = tag ? tag->substr(tagPrefix.size()) : "";
    m.Lines.push_back("fetched " + (tag ? *tag : std::string("the default branch (no release tag)")));
    // The go command tries the import path and each parent down to the
    // prefix as module paths; a go.mod found on the way decides.
    std::string candidate = importPath;
    // For example.com/m/a/b with prefix example.com/m and no SubDir, this reads a/b/go.mod,
    // a/go.mod and go.mod, in that order.
    for (;;) {
        const std::string sub = codeDir(im, candidate);
        const std::string file = sub.empty() ? "go.mod" : sub + "/go.mod";
        if (std::optional<std::string> text = read(file)) {
            std::optional<std::string> declared = ModuleLine(*text);
            if (!declared) {
                m.Error = file + ": no module line";
            } else if (*declared != candidate) {
                // A mismatch ends the search even if a parent's go.mod would match.
                m.Error = "parsing go.mod:\n\tmodule declares its path as: " + *declared +
                          "\n\t        but was required as: " + candidate;
            } else {
                m.Lines.push_back(file + ": module " + *declared);
            }
            return m;
        }
        // Tested before shortening, so that the root itself has been tried. A longer candidate
        // still has the slash after the prefix, so rfind finds one, provided importPath lies below
        // the prefix.
        if (candidate.size() <= im.Prefix.size()) {
            break;
        }
        candidate.resize(candidate.rfind('/'));
    }
    m.Lines.push_back(
        "no go.mod on the way from the import path to the repository root: the go command makes one "
        "(+incompatible versions)");
    return m;
}

}  // namespace check
