// The access log of the assembled server, written to a file: one line per
// answer, the server's own refusals and the clean-path redirect included,
// with its fields right and safely escaped whatever the request held.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/http/request-rules.hpp"
#include "support/flat-json.hpp"
#include "support/process.hpp"
#include "support/web-wire-test.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WireClient;
using Fields = std::map<std::string, std::string>;

// Sends requests to the assembled server and compares the access log file it writes with what was
// sent. The fixture starts the server with a log in a temporary directory, sends raw bytes, and
// polls the file until enough complete lines are there. JSON lines are parsed into string maps and
// looked up by User-Agent, which the tests use as a label for each request. The tests cover the
// fields of ordinary answers and refusals, lines written while a connection stays open, and
// hostile bytes in both the JSON and the combined format.
const char* const zonesYaml = R"(
zones:
  - name: Pkg
    domains: [pkg.example.org]
    basePath: example.org
    basePrefixURL: https://code.example.net
    modules:
      - path: special
        repository: https://other.example.net/special
  - name: Only
    domains: [only.example.org]
    basePath: only.example.org
    modulesOnly: true
    modules:
      - path: listed
        repository: https://other.example.net/listed
  - name: Idx
    domains: [idx.example.org]
    basePath: idx.example.org
    indexPage: true
    modules:
      - path: tool
        repository: https://other.example.net/tool
  - name: Docs
    domains: [docs.example.org]
    basePath: docs.example.org
    browserURL: https://pkg.go.dev/{importPath}
)";

// A test calls start before anything else, since it sets path and brings up the server that send
// connects to. Each test has its own directory, so its line counts begin at zero.
class AccessLogWire : public testsupport::WebWireTest {
  protected:
    // zonesYaml begins with a line break, which ends the accessLogFormat line before the zones
    // key.
    void start(const std::string& format) {
        path = dir.Path() + "/access.log";
        StartServer("listen:\n  web: 127.0.0.1:0\n  accessLog: " + path + "\n  accessLogFormat: " + format + zonesYaml);
    }

    // lines waits until the log holds at least count lines and gives them.
    std::vector<std::string> lines(size_t count) const {
        std::vector<std::string> out;
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            // The whole file is read again on each poll, so lines from the last pass must go or
            // they would count twice.
            out.clear();
            std::ifstream in(path, std::ios::binary);
            std::stringstream whole;
            whole << in.rdbuf();
            const std::string text = whole.str();
            for (size_t from = 0; from < text.size();) {
                const size_t end = text.find('\n', from);
                if (end == std::string::npos) {
                    break;  // a line not yet complete
                }
                out.push_back(text.substr(from, end - from));
                from = end + 1;
            }
            // Lines beyond count are returned too, which lets a caller notice a surplus by
            // comparing sizes.
            if (out.size() >= count) {
                return out;
            }
            std::this_thread::sleep_for(10ms);
        }
        // On timeout the test is marked failed but continues with the lines found so far, so
        // callers must not index by the count they asked for.
        ADD_FAILURE() << "the log has " << out.size() << " of " << count << " lines";
        return out;
    }

    // A line that does not parse fails the test and is left out, so the result can be shorter than
    // count.
    std::vector<Fields> jsonLines(size_t count) const {
        std::vector<Fields> out;
        for (const std::string& line : lines(count)) {
            std::string why;
            auto fields = testsupport::ParseFlatJSON(line, why);
            EXPECT_TRUE(fields) << why << ": " << line;
            if (fields) {
                out.push_back(std::move(*fields));
            }
        }
        return out;
    }

    // send sends raw bytes on a connection of its own and reads the answer.
    void send(const std::string& bytes) const {
        WireClient c(port);
        // A fatal assertion ends only this helper; the calling test goes on to its next request.
        ASSERT_TRUE(c.Send(bytes));
        // An answer to HEAD must be read without a body, or the read would wait for bytes that
        // never come.
        EXPECT_TRUE(c.ReadResponse(bytes.starts_with("HEAD"), 5s)) << c.Error();
    }

    testsupport::TempDir dir;
    std::string path;
};

// extra holds whole header lines, each with its CRLF, because the last CRLF closes the header
// block.
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& agent, const std::string& extra = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent + "\r\n" + extra + "\r\n";
}

// Gives the first match or null. The pointer leads into the given vector, so with a temporary it
// may be used only within the same expression. at() throws if a line lacks the userAgent field.
const Fields* byAgent(const std::vector<Fields>& all, const std::string& agent) {
    for (const Fields& f : all) {
        if (f.at("userAgent") == agent) {
            return &f;
        }
    }
    return nullptr;
}

TEST_F(AccessLogWire, EveryKindOfAnswerIsOneLineWithItsFields) {
    start("json");
    // The expected values are strings because the parsed log fields are. An empty one means that
    // the field must be present and empty.
    struct Case {
        std::string agent, bytes;
        std::string status, method, target, host, zone, module, goGet;
    };
    // 71,680 bytes in one header value, enough to have the request refused with 431.
    const std::string big(70 * 1024, 'a');
    const Case cases[] = {
        {"pattern", request("GET", "/repo/sub?go-get=1", "pkg.example.org", "pattern"), "200", "GET",
         "/repo/sub?go-get=1", "pkg.example.org", "Pkg", "example.org/*", "true"},
        {"module", request("HEAD", "/special/x", "pkg.example.org", "module"), "200", "HEAD", "/special/x",
         "pkg.example.org", "Pkg", "example.org/special", "false"},
        {"unknown host", request("GET", "/x?go-get=1", "elsewhere.example", "unknown host"), "404", "GET",
         "/x?go-get=1", "elsewhere.example", "", "", "true"},
        {"not listed", request("GET", "/nothing", "only.example.org", "not listed"), "404", "GET", "/nothing",
         "only.example.org", "Only", "", "false"},
        {"to docs", request("GET", "/repo", "docs.example.org", "to docs"), "302", "GET", "/repo", "docs.example.org",
         "Docs", "docs.example.org/*", "false"},
        {"index", request("GET", "/", "idx.example.org", "index"), "200", "GET", "/", "idx.example.org", "Idx", "",
         "false"},
        {"post", request("POST", "/repo", "pkg.example.org", "post", "Content-Length: 0\r\n"), "405", "POST", "/repo",
         "pkg.example.org", "Pkg", "example.org/*", "false"},
        {"unclean", request("GET", "/a/../b", "pkg.example.org", "unclean"), "301", "GET", "/a/../b", "pkg.example.org",
         "", "", "false"},
        {"no host", "GET / HTTP/1.1\r\nUser-Agent: no host\r\n\r\n", "400", "GET", "/", "", "", "", "false"},
        {"version", "GET / HTTP/2.0\r\nHost: pkg.example.org\r\nUser-Agent: version\r\n\r\n", "505", "", "", "", "", "",
         "false"},
        {"coding", request("POST", "/", "pkg.example.org", "coding", "Transfer-Encoding: gzip\r\n"), "501", "POST", "/",
         "pkg.example.org", "", "", "false"},
        {"too long", request("POST", "/", "pkg.example.org", "too long", "Content-Length: 2000000\r\n"), "413", "POST",
         "/", "pkg.example.org", "", "", "false"},
        {"header", request("GET", "/", "pkg.example.org", "header", "X-Big: " + big + "\r\n"), "431", "GET", "/",
         "pkg.example.org", "", "", "false"},
    };
    // One connection per request, so a refusal that ends its connection cannot take the next case
    // with it.
    for (const Case& c : cases) {
        send(c.bytes);
    }
    send("GARBAGE\r\n\r\n");
    // Thirteen cases and the garbage request make fourteen lines. The exact size check then
    // catches a request that was logged twice by that time.
    const std::vector<Fields> all = jsonLines(std::size(cases) + 1);
    ASSERT_EQ(all.size(), std::size(cases) + 1);
    // UTC with exactly three decimals, such as 2024-01-02T03:04:05.678Z.
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        // Lines are found by agent rather than by position, so the test does not depend on their
        // order in the file.
        const Fields* f = byAgent(all, c.agent);
        if (c.status == "505") {
            // The version is refused before the headers are read.
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->at("status"), c.status);
        EXPECT_EQ(f->at("method"), c.method);
        EXPECT_EQ(f->at("target"), c.target);
        EXPECT_EQ(f->at("host"), c.host);
        EXPECT_EQ(f->at("zone"), c.zone);
        EXPECT_EQ(f->at("module"), c.module);
        EXPECT_EQ(f->at("goGet"), c.goGet);
        EXPECT_EQ(f->at("remote"), "127.0.0.1");
        EXPECT_NE(f->at("port"), "0");
        EXPECT_TRUE(std::regex_match(f->at("time"), rfc3339)) << f->at("time");
        EXPECT_TRUE(std::regex_match(f->at("micros"), std::regex(R"(\d+)")));
        // This holds for the HEAD case as well, which has no body, so the count has to include the
        // header block.
        EXPECT_NE(f->at("bytes"), "0");
    }
    // The server's own answers count their bytes exactly.
    size_t refusals = 0;
    // An empty agent picks out the two requests whose headers gave none: the garbage (400) and the
    // version (505). The "no host" case is also a 400 but has its agent logged, so it is not
    // counted here.
    for (const Fields& f : all) {
        for (const int own : {400, 505}) {
            if (f.at("status") == std::to_string(own) && f.at("userAgent").empty()) {
                EXPECT_EQ(f.at("bytes"), std::to_string(http::OwnAnswer(own).size()));
                ++refusals;
            }
        }
    }
    EXPECT_EQ(refusals, 2u);  // the garbage and the version
}

TEST_F(AccessLogWire, AClientThatKeepsItsConnectionHasEachAnswerLoggedAtOnce) {
    start("json");
    WireClient c(port);
    // Both requests leave in one send, so the second may already be waiting while the first is
    // answered.
    ASSERT_TRUE(c.Send(request("GET", "/one", "pkg.example.org", "first") +
                       request("GET", "/two", "pkg.example.org", "second")));
    ASSERT_EQ(c.ReadResponses(2).size(), 2u);
    // The connection stays open: the lines do not wait for its end.
    const std::vector<Fields> all = jsonLines(2);
    ASSERT_NE(byAgent(all, "first"), nullptr);
    ASSERT_NE(byAgent(all, "second"), nullptr);
    // The same client port on both lines shows that they belong to one connection.
    EXPECT_EQ(byAgent(all, "first")->at("port"), byAgent(all, "second")->at("port"));
    // Sent after the first two lines were seen, on the same connection, so logging must go on
    // after a pause too.
    ASSERT_TRUE(c.Send(request("GET", "/three", "pkg.example.org", "third")));
    ASSERT_TRUE(c.ReadResponse());
    EXPECT_NE(byAgent(jsonLines(3), "third"), nullptr);
}

// Hostile bytes in each field a client chooses. Some the parser refuses
// (the request is then answered 400), the others reach the log: either
// way every line stays one line of valid JSON, and an accepted value
// reads back as sent, with bytes that are not UTF-8 as U+FFFD.
const std::string hostile = std::string("q\"b\\s") + "\xff\xfe" + "\xc3\x28" + "\t" + "\xe2\x80\xa8";
// Each byte that cannot be decoded becomes one U+FFFD: \xff and \xfe give two, and \xc3 gives one
// while the "(" after it stays, as it is no continuation byte. The quote, backslash, tab and
// U+2028 are valid text and come back unchanged.
const std::string hostileRead =
    std::string("q\"b\\s") + "\xef\xbf\xbd\xef\xbf\xbd" + "\xef\xbf\xbd(" + "\t" + "\xe2\x80\xa8";

// Some entries carry line breaks followed by text made to look like a header or a log line of its
// own. The NUL entry needs its explicit length of 8, since a C string would end after "nul".
std::vector<std::string> hostileRequests() {
    return {
        request("GET", "/repo", "pkg.example.org", hostile),
        request("GET", "/repo", "pkg.example.org", std::string("nul\0byte", 8)),
        request("GET", "/repo", "pkg.example.org", "del\x7f"),
        request("GET", "/repo", "pkg.example.org", "cr\rlf\nforged: 1"),
        request("GET", "/repo", "pkg.example.org", "lf\n{\"forged\":true}"),
        request("GET", "/r" + hostile, "pkg.example.org", "target"),
        request("GET", "/r\"\\\xff%00%0d%0a", "pkg.example.org", "target2"),
        request("GET", "/repo", "pk\"g\\" + hostile, "host"),
        request("G\"E\\T", "/repo", "pkg.example.org", "method"),
        request("GET", "/repo\r\nforged", "pkg.example.org", "cut target"),
    };
}

TEST_F(AccessLogWire, HostileBytesNeitherBreakTheLineNorTheJSON) {
    start("json");
    const std::vector<std::string> all = hostileRequests();
    for (const std::string& r : all) {
        send(r);
    }
    // Ten requests must give ten parsed lines, refused ones included.
    const std::vector<Fields> logged = jsonLines(all.size());
    EXPECT_EQ(logged.size(), all.size());
    EXPECT_EQ(lines(all.size()).size(), all.size());  // no request made a line of its own
    // The first request carries the hostile text as its agent, so finding it by the replaced form
    // proves both that it was accepted and how it reads back.
    const Fields* agent = byAgent(logged, hostileRead);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->at("status"), "200");
    // Counts the two conditional checks below, so the test cannot pass by never reaching them.
    int seen = 0;
    for (const Fields& f : logged) {
        // A forged key would mean that client text had broken out of its JSON string.
        EXPECT_FALSE(f.contains("forged"));
        if (f.at("userAgent") == "host") {
            EXPECT_EQ(f.at("host"), "pk\"g\\" + hostileRead);
            ++seen;
        }
        if (f.at("userAgent") == "target2") {
            // Only the raw \xff is replaced. The percent escapes are logged as sent, so %0d%0a
            // never turns into a line break.
            EXPECT_EQ(f.at("target"), "/r\"\\\xef\xbf\xbd%00%0d%0a");
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(AccessLogWire, CombinedLinesKeepTheirQuotesWhateverTheRequestHeld) {
    start("combined");
    const std::vector<std::string> all = hostileRequests();
    for (const std::string& r : all) {
        send(r);
    }
    // One harmless request with known values, to check the fields themselves besides the form.
    send(request("GET", "/repo?go-get=1", "pkg.example.org", "plain", "Referer: https://example.org/\r\n"));
    // Inside quotes, a quote or backslash may appear only as \x and two lowercase hex digits: \x22
    // matches, while a backslash followed by a bare quote does not.
    const std::string quoted = R"("(?:[^"\\]|\\x[0-9a-f]{2})*")";
    // Captures in order: 1 remote, 2 request line, 3 status, 4 bytes, 5 referer, 6 agent, 7 host,
    // 8 goGet, 9 zone, 10 module. quoted has no capturing group of its own; adding one would shift
    // the numbers used below.
    const std::regex form("(\\S+) - - \\[\\d\\d/[A-Z][a-z]{2}/\\d{4}:\\d\\d:\\d\\d:\\d\\d \\+0000\\] (" + quoted +
                          ") (\\d{3}) (\\d+|-) (" + quoted + ") (" + quoted + ") host=(" + quoted +
                          ") port=\\d+ micros=\\d+ goGet=(true|false) zone=(" + quoted + ") module=(" + quoted + ")");
    const std::vector<std::string> got = lines(all.size() + 1);
    EXPECT_EQ(got.size(), all.size() + 1);
    bool sawPlain = false;
    for (const std::string& line : got) {
        std::smatch m;
        // regex_match must cover the whole line, so text left over at either end fails.
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        for (const char c : line) {
            // Printable ASCII only. Bytes from 0x80 up fail whether char is signed (negative) or
            // unsigned (above 0x7e).
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
        }
        // The captures include their quotation marks, so the expected strings do too.
        if (m[6] == "\"plain\"") {
            sawPlain = true;
            EXPECT_EQ(m[1], "127.0.0.1");
            EXPECT_EQ(m[2], "\"GET /repo?go-get=1 HTTP/1.1\"");
            EXPECT_EQ(m[3], "200");
            EXPECT_EQ(m[5], "\"https://example.org/\"");
            EXPECT_EQ(m[7], "\"pkg.example.org\"");
            EXPECT_EQ(m[8], "true");
            EXPECT_EQ(m[9], "\"Pkg\"");
            EXPECT_EQ(m[10], "\"example.org/*\"");
        }
    }
    // Without this, a log that lacked the plain line would skip all the field checks and still
    // pass.
    EXPECT_TRUE(sawPlain);
}

}  // namespace
