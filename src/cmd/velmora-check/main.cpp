// velmora-check: reads the configuration the way the server's start-up
// does, in the same environment (.env, DIR_DATA, CONFIG_FILE), and tells
// whether the server would start with it, what it would listen on and what
// each zone would answer. It changes nothing on disk.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/velmora-check/bare-argument.hpp"
#include "cmd/velmora-check/bind-rights.hpp"
#include "cmd/velmora-check/listen-report.hpp"
#include "cmd/velmora-check/report.hpp"
#include "cmd/velmora-check/start-up-steps.hpp"
#include "cmd/velmora-check/warnings.hpp"
#include "cmd/velmora-check/zone-report.hpp"
#include "cmd/velmora/build-info.hpp"

namespace {

constexpr std::string_view usage =
    "usage: velmora-check [PATH | IMPORT-PATH]...\n"
    "       velmora-check --help | --version\n"
    "\n"
    "Run it where the server runs: the working directory holds .env, and\n"
    "DIR_DATA and CONFIG_FILE come from the environment or from .env.\n"
    "It prints every problem the server would stop on, warns of settings the\n"
    "server accepts silently, and otherwise summarises the listen address,\n"
    "the effective timeouts and each zone with its hosts.\n"
    "\n"
    "  PATH         a request path such as /repo/sub, shown for every zone\n"
    "               (instead of a sample path)\n"
    "  IMPORT-PATH  such as go.example.org/repo/sub, shown for the zone that\n"
    "               claims its host\n"
    "\n"
    "A query (?go-get=1) or a version (@v1.2.3) is left out of an argument,\n"
    "as the go command asks for the bare path.\n"
    "\n"
    "Exit status: 0 when the server would start, 1 when it would not, 2 for\n"
    "a usage error.\n";

std::optional<check::Queries> parseArguments(int argc, char** argv) {
    check::Queries queries;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.empty() || arg.starts_with('-')) {
            return std::nullopt;
        }
        if (arg.starts_with('/')) {
            queries.Paths.emplace_back(arg);
        } else {
            queries.ImportPaths.emplace_back(arg);
        }
    }
    return queries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        const std::string text = VersionText("velmora-check");
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::optional<check::Queries> queries = parseArguments(argc, argv);
    if (!queries) {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
    check::Report report;
    for (std::string& path : queries->Paths) {
        path = check::BareArgument(path, report);
    }
    for (std::string& importPath : queries->ImportPaths) {
        importPath = check::BareArgument(importPath, report);
    }
    std::string configText;
    if (auto config = check::LoadSettings(report, &configText)) {
        check::DescribeListen(config->Listen, report);
        check::DescribeZones(*config, *queries, report);
        check::WarnOfConfiguration(*config, configText, check::ReadBindRights(), report);
    }
    check::Print(report);
    return report.Problems.empty() ? 0 : 1;
}
