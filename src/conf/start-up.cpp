#include "conf/start-up.hpp"

#include "conf/config-file.hpp"
#include "conf/settings-location.hpp"
#include "platform/dotenv/dotenv.hpp"

namespace conf {

namespace {

// readConfig opens, reads and decodes s.ConfigFile, recording the step it
// stops at.
void readConfig(Settings& s) {
    auto opened = OpenConfigFile(s.ConfigFile);
    if (!opened) {
        s.Stop = StartUpStop{StartUpStep::OpenConfig, std::move(opened.error())};
        return;
    }
    auto text = opened->ReadAll();
    if (!text) {
        s.Stop = StartUpStop{StartUpStep::ReadConfig, std::move(text.error())};
        return;
    }
    s.ConfigText = std::move(*text);
    auto config = DecodeConfig(s.ConfigText);
    if (!config) {
        s.Stop = StartUpStop{StartUpStep::ParseConfig, std::move(config.error())};
        return;
    }
    s.Config = std::move(*config);
}

}  // namespace

Settings StartUp(const PrepareDataDirectory& prepareDataDir) {
    Settings s;
    if (auto wd = WorkingDirectory(); wd) {
        s.WorkingDir = std::move(*wd);
    } else {
        s.WorkingDirFailure = std::move(wd.error());
    }

    if (auto loaded = dotenv::Load(EnvFileName); !loaded) {
        s.Stop = StartUpStop{StartUpStep::EnvFile, std::move(loaded.error())};
        return s;
    }

    s.DataDir = DataDirectory(s.WorkingDir);
    if (auto prepared = prepareDataDir(s.DataDir); !prepared) {
        s.Stop = StartUpStop{StartUpStep::DataDirectory, std::move(prepared.error())};
        return s;
    }

    s.ConfigFile = ConfigFilePath(s.DataDir);
    readConfig(s);
    return s;
}

Settings StartUpFromFile(std::string configFile) {
    Settings s;
    s.ConfigFile = std::move(configFile);
    readConfig(s);
    return s;
}

}  // namespace conf
