#include "cmd/velmora-check/start-up-steps.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cmd/velmora-check/parse-hints.hpp"
#include "conf/config-file.hpp"
#include "conf/settings-location.hpp"
#include "platform/dotenv/dotenv.hpp"

namespace check {

namespace {

// parentOf is lexical: the data directory may not exist yet, so there is
// nothing to resolve.
std::string parentOf(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// dataDirectoryProblem foresees whether creating dir with its parents would
// fail, in the words the server would use, without touching the disk. The
// check may run as another user than the service, so a created directory
// would have the wrong owner.
std::optional<std::string> dataDirectoryProblem(const std::string& dir, bool& missing) {
    missing = false;
    std::string child = dir;
    std::string at = dir;
    for (;;) {
        struct stat st {};
        if (stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return "mkdir " + at + ": not a directory";
            }
            if (missing && access(at.c_str(), W_OK | X_OK) != 0) {
                return "mkdir " + child + ": permission denied";
            }
            return std::nullopt;
        }
        missing = true;
        const std::string parent = parentOf(at);
        if (parent == at) {
            return std::nullopt;
        }
        child = at;
        at = parent;
    }
}

}  // namespace

std::optional<conf::ConfigYaml> LoadSettings(Report& report, std::string* configText) {
    std::string workingDir;
    if (auto wd = conf::WorkingDirectory(); wd) {
        workingDir = *wd;
        report.Summary.push_back("working directory: " + workingDir);
    } else {
        report.Warnings.push_back({wd.error().Message, "the server goes on without a working directory"});
    }

    if (auto loaded = dotenv::Load(conf::EnvFileName); !loaded) {
        report.Problems.push_back({std::string(conf::EnvFileFailure), loaded.error().Message});
        return std::nullopt;
    }
    report.Summary.push_back(std::string("environment file: ") + conf::EnvFileName + " (loaded)");

    const std::string dataDir = conf::DataDirectory(workingDir);
    bool missing = false;
    if (auto problem = dataDirectoryProblem(dataDir, missing)) {
        report.Summary.push_back("data directory: " + dataDir);
        report.Problems.push_back({*problem, "the server cannot create its data directory and ends with status 2"});
        return std::nullopt;
    }
    report.Summary.push_back("data directory: " + dataDir + (missing ? " (missing: the server creates it)" : ""));

    const std::string configFile = conf::ConfigFilePath(dataDir);
    report.Summary.push_back("configuration file: " + configFile);
    auto opened = conf::OpenConfigFile(configFile);
    if (!opened) {
        report.Problems.push_back({std::string(conf::OpenFailure), opened.error().Message});
        return std::nullopt;
    }
    // Read apart from decoding, as DecodeConfigFile does, so the text is at
    // hand for the warnings and for explaining a failure.
    Result<std::string> text = opened->ReadAll();
    auto config = text ? conf::DecodeConfig(*text) : Result<conf::ConfigYaml>(std::unexpected(text.error()));
    if (!config) {
        report.Problems.push_back({std::string(conf::ParseFailure) + " " + config.error().Message,
                                   text ? ExplainParseFailure(*text, config.error().Message) : ""});
        return std::nullopt;
    }
    if (configText != nullptr) {
        *configText = std::move(*text);
    }
    return std::move(*config);
}

}  // namespace check
