// velmora-check: reads the configuration the way the server's start-up
// does, in the same environment (.env, DIR_DATA, CONFIG_FILE), and tells
// whether the server would start with it, what it would listen on and what
// each zone would answer. It changes nothing on disk.
#include <sys/stat.h>

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/velmora-check/bare-argument.hpp"
#include "cmd/velmora-check/bind-rights.hpp"
#include "cmd/velmora-check/listen-report.hpp"
#include "cmd/velmora-check/online-check.hpp"
#include "cmd/velmora-check/report.hpp"
#include "cmd/velmora-check/start-up-steps.hpp"
#include "cmd/velmora-check/warnings.hpp"
#include "cmd/velmora-check/watch-report.hpp"
#include "cmd/velmora-check/zone-report.hpp"
#include "cmd/velmora/build-info.hpp"

namespace {

// Goes to stdout for a lone --help and to stderr for the usage errors of parseArguments, except
// the one for a misplaced configuration file, which has its own message.
constexpr std::string_view usage =
    "usage: velmora-check [--strict] [-c FILE] [PATH | IMPORT-PATH]...\n"
    "       velmora-check [-c FILE] --online [--insecure] [--deep] [--timeout DURATION]\n"
    "                     [--connect-to HOST:PORT:ADDRESS:PORT]... IMPORT-PATH...\n"
    "       velmora-check --help | --version\n"
    "\n"
    "Run it where the server runs: the working directory holds .env, and\n"
    "DIR_DATA and CONFIG_FILE come from the environment or from .env.\n"
    "It prints every problem the server would stop on, warns of settings the\n"
    "server accepts silently, and otherwise summarises the listen address,\n"
    "the effective timeouts and each zone with its hosts.\n"
    "\n"
    "  -c, --config FILE\n"
    "               check FILE alone, wherever it lies: no .env, DIR_DATA\n"
    "               or CONFIG_FILE is read\n"
    "  --strict     fail on warnings too (exit status 3)\n"
    "  PATH         a request path such as /repo/sub, shown for every zone\n"
    "               (instead of a sample path)\n"
    "  IMPORT-PATH  such as go.example.org/repo/sub, shown for the zone that\n"
    "               claims its host\n"
    "\n"
    "A query (?go-get=1) or a version (@v1.2.3) is left out of an argument,\n"
    "as the go command asks for the bare path.\n"
    "\n"
    "  --online     fetch each IMPORT-PATH's page from the live deployment as\n"
    "               the go command does, check its prefix, ask its repository,\n"
    "               and give one verdict per path; with -c or a .env here, the\n"
    "               live answers are also compared with this configuration\n"
    "  --insecure   let every path fall back to http and accept an unverified\n"
    "               certificate, as GOINSECURE does for the paths it names\n"
    "  --deep       also fetch each git or hg repository shallowly and compare\n"
    "               go.mod's module line with the import path\n"
    "  --timeout DURATION  bound each request and each vcs command (60s)\n"
    "  --connect-to HOST:PORT:ADDRESS:PORT\n"
    "               send requests for HOST:PORT to ADDRESS:PORT (HOST is still\n"
    "               the name sent and checked in the certificate)\n"
    "\n"
    "Exit status: 0 when the server would start (and, with --online, go get\n"
    "would work for every path), 1 when it would not, 2 for a usage error, 3\n"
    "when it would start but --strict found warnings.\n";

// The exit statuses, one per kind of outcome.
constexpr int statusOK = 0;
// Also the status of a failed online check, even when the configuration itself has no problem.
constexpr int statusWouldStop = 1;
constexpr int statusUsage = 2;
// Given only when there are no problems; a failed online check replaces it with statusWouldStop.
constexpr int statusStrictWarnings = 3;

// What the command line asked for, still unchecked against any configuration. The queries keep the
// order in which they were given, and main rewrites them in place before use.
struct arguments {
    check::Queries Queries;
    // Unset means that the settings are looked for as the server does; a set value is never empty,
    // because parseArguments refuses an empty name.
    std::optional<std::string> ConfigFile;
    check::OnlineOptions Online;
    bool Strict = false;
};

// namesConfigFile tells a configuration file given where a path belongs,
// the first thing a new user tries: an import path may end in .yml too,
// but does not name a file in the working directory.
bool namesConfigFile(std::string_view arg) {
    // The suffix is tested first, so stat runs only for names ending in .yml or .yaml. A relative
    // name is looked up in the working directory. A directory with such a name is not taken for a
    // configuration file, and neither is a name that stat cannot find, which stays a path to look
    // up.
    struct stat st {};
    return (arg.ends_with(".yml") || arg.ends_with(".yaml")) && stat(std::string(arg).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// parseArguments gives the arguments, or what to print before leaving with
// the usage error's status.
std::expected<arguments, std::string> parseArguments(int argc, char** argv) {
    // The order of the tests matters: options with a value consume the next argument before it can
    // be taken for a path, and whatever still starts with a dash after them is an unknown option.
    arguments parsed;
    check::Queries& queries = parsed.Queries;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--strict") {
            parsed.Strict = true;
            continue;
        }
        if (arg == "-c" || arg == "--config") {
            // Refuses -c as the last argument, a second -c, and an empty file name. The bounds
            // test comes first, so argv[i + 1] is read only when there is such an argument.
            if (i + 1 == argc || parsed.ConfigFile || std::string_view(argv[i + 1]).empty()) {
                return std::unexpected(std::string(usage));
            }
            parsed.ConfigFile = argv[++i];
            continue;
        }
        // The result is the number of arguments consumed, 0 for an argument that is no online
        // option, or negative for a bad value. The loop adds one itself, hence used - 1:
        // "--timeout 5s" at i = 2 gives 2, i becomes 3 here and 4 for the next round.
        if (const int used = check::ParseOnlineArgument(argc, argv, i, parsed.Online); used != 0) {
            if (used < 0) {
                return std::unexpected(std::string(usage));
            }
            i += used - 1;
            continue;
        }
        if (arg.empty() || arg.starts_with('-')) {
            return std::unexpected(std::string(usage));
        }
        // Must come before the sorting below, which would otherwise take the file name for an
        // import path or, with a leading slash, for a request path.
        if (namesConfigFile(arg)) {
            return std::unexpected("velmora-check: " + std::string(arg) +
                                   " is a configuration file, not a path to look up; to check it:\n"
                                   "  velmora-check -c " +
                                   std::string(arg) + "\n");
        }
        // A leading slash is all that tells the two kinds apart: "/repo/sub" is a request path for
        // every zone, "go.example.org/repo/sub" an import path with its host.
        if (arg.starts_with('/')) {
            queries.Paths.emplace_back(arg);
        } else {
            queries.ImportPaths.emplace_back(arg);
        }
    }
    // The online check's options mean nothing without it, and it needs an
    // import path to look at.
    const check::OnlineOptions& online = parsed.Online;
    // A timeout counts as given when it differs from the default of a fresh OnlineOptions, since
    // no flag records that the option was seen.
    const bool onlineOnly =
        online.Insecure || online.Deep || !online.ConnectTo.empty() || online.Timeout != check::OnlineOptions{}.Timeout;
    // Request paths may accompany --online, but they do not replace the import path it needs.
    if ((onlineOnly && !online.Online) || (online.Online && queries.ImportPaths.empty())) {
        return std::unexpected(std::string(usage));
    }
    return parsed;
}

}  // namespace

// The offline report is completed and printed before the online check starts, and the two results
// are then joined into one exit status.
int main(int argc, char** argv) {
    // Recognised only as the sole argument: --help beside anything else reaches parseArguments,
    // which refuses it as an unknown option, and the status is then 2.
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        const std::string text = VersionText("velmora-check");
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::expected<arguments, std::string> parsed = parseArguments(argc, argv);
    if (!parsed) {
        std::fwrite(parsed.error().data(), 1, parsed.error().size(), stderr);
        return statusUsage;
    }
    check::Queries* queries = &parsed->Queries;
    check::Report report;
    // The arguments are replaced in place, so the zone report and the online check later work with
    // the same bare paths.
    for (std::string& path : queries->Paths) {
        path = check::BareArgument(path, report);
    }
    for (std::string& importPath : queries->ImportPaths) {
        importPath = check::BareArgument(importPath, report);
    }
    std::string configText;
    const check::OnlineOptions& online = parsed->Online;
    // Online, a host is checked with or without a configuration of ours.
    const bool withConfiguration = !online.Online || parsed->ConfigFile || check::ConfigurationPresent();
    // Stays empty in two cases: no configuration was wanted, or loading gave none. In both cases
    // the steps that describe and warn are skipped, and the online check gets a null pointer.
    std::optional<conf::ConfigYaml> config;
    if (withConfiguration) {
        config = parsed->ConfigFile ? check::LoadConfigFile(*parsed->ConfigFile, report, &configText)
                                    : check::LoadSettings(report, &configText);
    }
    if (config) {
        check::DescribeListen(config->Listen, report);
        check::DescribeWatching(*config, report);
        check::DescribeZones(*config, *queries, report);
        // The text of the file is passed along with the parsed settings, so the loaders above must
        // have filled configText by now.
        check::WarnOfConfiguration(*config, configText, check::ReadBindRights(), report);
    }
    // Not tied to config being set, so that what the loaders put in the report is printed when
    // loading gave no configuration.
    if (withConfiguration) {
        check::Print(report, parsed->Strict);
    }
    int status = statusOK;
    // Problems outrank warnings: a configuration with both gives 1 under --strict too, not 3.
    if (!report.Problems.empty()) {
        status = statusWouldStop;
    } else if (parsed->Strict && check::StrictFailures(report) != 0) {
        status = statusStrictWarnings;
    }
    // Runs even after problems were found, as the live deployment can be looked at without a
    // usable configuration. Its failure overrides status 3, while its success leaves an earlier
    // status as it is.
    if (online.Online && check::CheckOnline(queries->ImportPaths, online, config ? &*config : nullptr) != 0) {
        status = statusWouldStop;
    }
    return status;
}
