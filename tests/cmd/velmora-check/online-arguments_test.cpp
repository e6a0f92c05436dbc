// The online check's options: what each takes, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/velmora-check/online-check.hpp"

namespace {

// Each list of arguments goes through parse into check::ParseOnlineArgument, and the tests look at
// the count it returns and the options it filled in. Every call starts with fresh options, so no
// case sees what another one set. The count is 1 or 2 for the arguments an option takes, 0 for an
// argument that is no online option, and -1 for a malformed value.
struct parsed {
    int used;
    check::OnlineOptions options;
};

parsed parse(std::vector<std::string> args) {
    // The parser is asked about index 1, so a program name has to fill index 0.
    args.insert(args.begin(), "velmora-check");
    std::vector<char*> argv;
    for (std::string& a : args) {
        // The pointers refer into args, so no string may be added to it from here on.
        argv.push_back(a.data());
    }
    parsed p{0, {}};
    p.used = check::ParseOnlineArgument(static_cast<int>(argv.size()), argv.data(), 1, p.options);
    return p;
}

TEST(OnlineArguments, EachOptionTakesWhatItNeeds) {
    EXPECT_EQ(parse({"--online"}).used, 1);
    EXPECT_TRUE(parse({"--online"}).options.Online);
    EXPECT_TRUE(parse({"--insecure"}).options.Insecure);
    EXPECT_TRUE(parse({"--deep"}).options.Deep);
    EXPECT_EQ(parse({"go.example.org/x"}).used, 0);
    EXPECT_EQ(parse({"--verbose"}).used, 0);

    const parsed c = parse({"--connect-to", "go.example.org:443:127.0.0.1:8443", "go.example.org/x"});
    // The option and its value make 2; the import path behind them is not counted.
    EXPECT_EQ(c.used, 2);
    EXPECT_EQ(c.options.ConnectTo, std::vector<std::string>{"go.example.org:443:127.0.0.1:8443"});
    EXPECT_EQ(parse({"--connect-to=::[::1]:8443"}).options.ConnectTo, std::vector<std::string>{"::[::1]:8443"});

    EXPECT_EQ(parse({"--timeout", "1m30s"}).used, 2);
    EXPECT_EQ(parse({"--timeout", "1m30s"}).options.Timeout, std::chrono::seconds(90));
    EXPECT_EQ(parse({"--timeout=250ms"}).options.Timeout, std::chrono::milliseconds(250));
}

TEST(OnlineArguments, MalformedValuesAreUsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--connect-to"},
             {"--connect-to", "go.example.org:443:127.0.0.1"},
             {"--connect-to=a:1:b:2:c"},
             {"--timeout"},
             {"--timeout", "soon"},
             {"--timeout", "0s"},
             {"--timeout=-1s"},
             {"--timeout", "100us"},
         }) {
        EXPECT_EQ(parse(args).used, -1) << args[0] << (args.size() > 1 ? " " + args[1] : "");
    }
}

}  // namespace
