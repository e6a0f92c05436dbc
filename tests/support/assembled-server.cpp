/*
 * Builds the real server from a small YAML configuration inside the test process and checks that
 * it answers before a test uses it. The constructor decodes the configuration, starts the server,
 * notes which threads appeared, learns the port and keeps the first answer as a reference.
 * ServesNormally compares a later answer with that reference, and Stop closes the server and waits
 * for the noted threads to vanish. Port 0 marks a failed start.
 */
#include "support/assembled-server.hpp"

#include <algorithm>
#include <iterator>

#include "conf/config.hpp"
#include "platform/http/server.hpp"
#include "support/listening-signal.hpp"
#include "support/resources.hpp"
#include "web/web.hpp"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Port 0 lets the kernel choose a free port, so the real number is learned from the listening
// signal. Timeouts are written in whole seconds: the default 30 gives "readTimeout: 30s".
std::string configText(AssembledServer::Timeouts t) {
    return "listen:\n"
           "  web: 127.0.0.1:0\n"
           "  readTimeout: " +
           std::to_string(t.Read.count()) +
           "s\n"
           "  writeTimeout: " +
           std::to_string(t.Write.count()) +
           "s\n"
           "zones:\n"
           "  - name: Hostile\n"
           "    domains: [pkg.example.org]\n"
           "    havePageContents: true\n"
           "    cssURL: /static/site.css\n"
           "    basePath: example.org\n"
           "    basePrefixURL: https://code.example.net\n"
           "    rangeSupported: true\n"
           "    cacheSettings:\n"
           "      maxAge: 60\n"
           "      notModifiedUsingLastModified: true\n"
           "      notModifiedUsingETags: true\n";
}

}  // namespace

AssembledServer::AssembledServer(Timeouts timeouts) {
    auto config = conf::DecodeConfig(configText(timeouts));
    if (!config) {
        ADD_FAILURE() << config.error().Message;
        return;
    }
    // The serving threads are those present after New but not before it: 10, 11 before and 10, 11,
    // 14 after leave 14. Both std::set_difference here and std::binary_search in Stop need
    // ThreadIds in ascending order.
    const std::vector<pid_t> threadsBefore = ThreadIds();
    const ListeningSignal listening;
    server = web::New(config->Listen, config->Zones, listening.Signal());
    const std::vector<pid_t> threadsAfter = ThreadIds();
    std::set_difference(threadsAfter.begin(), threadsAfter.end(), threadsBefore.begin(), threadsBefore.end(),
                        std::back_inserter(servingThreads));
    port = listening.Wait(10s);
    if (port == 0) {
        ADD_FAILURE() << "the server did not start listening";
        return;
    }
    auto r = Exchange(port, Request());
    if (!r || r->Status != 200 || r->Body.empty()) {
        ADD_FAILURE() << "the server does not serve its page";
        // The server object stays alive here, and port 0 makes Started false; the destructor still
        // closes it.
        port = 0;
        return;
    }
    page = std::move(*r);
}

AssembledServer::~AssembledServer() { Stop(); }

void AssembledServer::Stop() {
    server.reset();
    // The serving thread is detached and signals the end of serving before
    // it exits; its thread-local state (the digest context, the crypto
    // library's error queue) is freed only as it exits. Waiting for that
    // keeps a process that ends right after a test from seeing it as leaked.
    const bool gone = WaitUntil(
        [&] {
            const std::vector<pid_t> now = ThreadIds();
            return std::none_of(servingThreads.begin(), servingThreads.end(),
                                [&](pid_t t) { return std::binary_search(now.begin(), now.end(), t); });
        },
        5s);
    if (!gone) {
        ADD_FAILURE() << "the serving thread did not exit";
    }
    // With the list empty, a second Stop, such as the destructor's after an explicit one, has no
    // thread to wait for.
    servingThreads.clear();
}

// A line in extra without its own CR LF would use up the one that forms the blank line, and the
// head would never end.
std::string AssembledServer::Request(const std::string& target, const std::string& extra, const std::string& method) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + Host + "\r\n" + extra + "\r\n";
}

::testing::AssertionResult AssembledServer::ServesNormally() const {
    if (port == 0) {
        return ::testing::AssertionFailure() << "not started";
    }
    WireClient c(port);
    if (!c.Connected()) {
        return ::testing::AssertionFailure() << c.Error();
    }
    if (!c.Send(Request())) {
        return ::testing::AssertionFailure() << "send: " << c.Error();
    }
    auto r = c.ReadResponse(false, 10s);
    if (!r) {
        return ::testing::AssertionFailure() << "no answer: " << c.Error();
    }
    if (r->Status != 200 || r->Body != page.Body || r->Header("Etag") != page.Header("Etag") ||
        r->Header("Content-Length") != std::to_string(page.Body.size())) {
        return ::testing::AssertionFailure()
               << "wrong answer: " << r->Status << " " << r->Header("Etag") << " " << r->Body.substr(0, 200);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
