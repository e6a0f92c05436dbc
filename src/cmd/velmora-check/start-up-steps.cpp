#include "cmd/velmora-check/start-up-steps.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cmd/velmora-check/parse-hints.hpp"
#include "conf/settings-location.hpp"
#include "conf/start-up-messages.hpp"
#include "conf/start-up.hpp"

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

// missingEnvFileHint tells a first run in the wrong directory where the
// server would have looked and where the package keeps its files.
std::string missingEnvFileHint(const conf::Settings& s) {
    const std::string here = s.WorkingDir.empty() ? std::string("the working directory") : s.WorkingDir;
    return std::string("looked for ") + conf::EnvFileName + " in " + here +
           ", where the server started here would look for it\n" + "the Debian package keeps its files in " +
           PackageConfigDir + ": cd " + PackageConfigDir + " && velmora-check\n" +
           "to check one configuration file alone: velmora-check -c FILE";
}

bool envFileMissing() {
    struct stat st {};
    return lstat(conf::EnvFileName, &st) != 0 && errno == ENOENT;
}

// reportConfigSteps reports the steps on the configuration file itself,
// from opening it to decoding it.
std::optional<conf::ConfigYaml> reportConfigSteps(conf::Settings& s, Report& report, std::string* configText) {
    using conf::StartUpStep;
    if (s.Stop && s.Stop->At == StartUpStep::OpenConfig) {
        report.Problems.push_back({std::string(conf::OpenFailure), s.Stop->Why.Message});
        return std::nullopt;
    }
    if (s.Stop) {
        // The text is at hand for explaining a failure to decode it.
        report.Problems.push_back({std::string(conf::ParseFailure) + " " + s.Stop->Why.Message,
                                   s.Stop->At == StartUpStep::ParseConfig ? ExplainParseFailure(s.ConfigText) : ""});
        return std::nullopt;
    }
    if (configText != nullptr) {
        *configText = std::move(s.ConfigText);
    }
    return std::move(s.Config);
}

}  // namespace

std::optional<conf::ConfigYaml> LoadConfigFile(const std::string& file, Report& report, std::string* configText) {
    conf::Settings s = conf::StartUpFromFile(file);
    report.Summary.push_back("configuration file: " + s.ConfigFile +
                             " (given with -c: .env, DIR_DATA and CONFIG_FILE are not read)");
    return reportConfigSteps(s, report, configText);
}

std::optional<conf::ConfigYaml> LoadSettings(Report& report, std::string* configText) {
    bool missing = false;
    conf::Settings s = conf::StartUp([&missing](const std::string& dir) -> Result<void> {
        if (auto problem = dataDirectoryProblem(dir, missing)) {
            return Fail(*problem);
        }
        return {};
    });
    using conf::StartUpStep;
    if (s.WorkingDirFailure) {
        report.Warnings.push_back({s.WorkingDirFailure->Message, "the server goes on without a working directory"});
    } else {
        report.Summary.push_back("working directory: " + s.WorkingDir);
    }
    if (s.Stop && s.Stop->At == StartUpStep::EnvFile) {
        std::string detail = s.Stop->Why.Message;
        if (envFileMissing()) {
            detail += "\n" + missingEnvFileHint(s);
        }
        report.Problems.push_back({std::string(conf::EnvFileFailure), std::move(detail)});
        return std::nullopt;
    }
    report.Summary.push_back(std::string("environment file: ") + conf::EnvFileName + " (loaded)");

    if (s.Stop && s.Stop->At == StartUpStep::DataDirectory) {
        report.Summary.push_back("data directory: " + s.DataDir);
        report.Problems.push_back(
            {s.Stop->Why.Message, "the server cannot create its data directory and ends with status 2"});
        return std::nullopt;
    }
    report.Summary.push_back("data directory: " + s.DataDir + (missing ? " (missing: the server creates it)" : ""));

    report.Summary.push_back("configuration file: " + s.ConfigFile);
    return reportConfigSteps(s, report, configText);
}

}  // namespace check
