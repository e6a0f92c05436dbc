/*
 * Checks that errors keep both a readable message and the system code that caused them. The first
 * test prefixes an error and expects the code to survive. The second sets up a temporary
 * directory, a plain file and a listening loopback socket, then runs a table of failing calls
 * against them and compares code and full message. The file, directory and socket must exist until
 * the whole table has run.
 */
#include "platform/base/error.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dotenv/dotenv.hpp"
#include "platform/duration/parse-duration.hpp"
#include "platform/fsutil/mkdir-all.hpp"
#include "platform/http/listen-sockets.hpp"

namespace {

TEST(Error, WithinKeepsTheCode) {
    const Error inner{"bind: address already in use", EADDRINUSE};
    const Error outer = inner.Within("listen tcp :80: ");
    EXPECT_EQ(outer.Message, "listen tcp :80: bind: address already in use");
    EXPECT_EQ(outer.Code, EADDRINUSE);
}

// Callers decide by the code, so each failure of a system call must carry
// the errno value behind it, and a failure of the input must carry none.
TEST(Error, FailuresCarryTheSystemsCode) {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dirTemplate[] = "/tmp/velmora-error-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    const std::string file = dir + "/file";
    ASSERT_EQ(::close(::creat(file.c_str(), 0644)), 0);

    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which makes bind pick a free one; no fixed port
    // can then clash with another process.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    // getsockname has replaced the 0 with the port really bound, in network byte order, hence
    // ntohs.
    const std::string takenAddr = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    struct failureCase {
        const char* name;
        std::function<Result<void>()> run;
        int code;
        std::string message;
    };
    const std::vector<failureCase> cases = {
        {"port in use",
         [&]() -> Result<void> {
             // Only the error matters here, so the sockets' type is dropped to let every case
             // share one signature.
             auto s = http::OpenListenSockets(takenAddr, 1);
             return s ? Result<void>{} : std::unexpected(s.error());
         },
         EADDRINUSE, "listen tcp " + takenAddr + ": bind: address already in use"},
        {"directory over a file", [&] { return fsutil::MkdirAll(file + "/sub", 0777); }, ENOTDIR,
         "mkdir " + file + ": not a directory"},
        {"missing environment file", [&] { return dotenv::Load(dir + "/none"); }, ENOENT,
         "open " + dir + "/none: No such file or directory"},
        {"environment file is a directory", [&] { return dotenv::Load(dir); }, EISDIR,
         "read " + dir + ": Is a directory"},
        {"bad port",
         [&]() -> Result<void> {
             auto s = http::OpenListenSockets("127.0.0.1:x1", 1);
             return s ? Result<void>{} : std::unexpected(s.error());
         },
         0, "listen tcp 127.0.0.1:x1: address x1: invalid port"},
        {"bad duration",
         []() -> Result<void> {
             auto d = duration::ParseDuration("1x");
             return d ? Result<void>{} : std::unexpected(d.error());
         },
         0, "invalid duration \"1x\""},
    };
    for (const failureCase& c : cases) {
        const Result<void> got = c.run();
        // A case that unexpectedly succeeds must stop here, because error() may be read only from
        // a failed Result.
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().Code, c.code) << c.name;
        EXPECT_EQ(got.error().Message, c.message) << c.name;
    }
    ::close(taken);
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
