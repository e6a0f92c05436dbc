#pragma once

#include <functional>
#include <optional>
#include <string>

#include "conf/config.hpp"
#include "platform/base/error.hpp"

// The steps start-up takes before it builds the server, in their order. The
// server and velmora-check both take them through StartUp, so the check
// reads exactly the files the server would and stops where it would stop.
namespace conf {

// StartUpStep names the steps that can stop start-up, in their order.
enum class StartUpStep {
    EnvFile,        // loading .env
    DataDirectory,  // making the data directory
    OpenConfig,     // opening the configuration file
    ReadConfig,     // reading it
    ParseConfig,    // decoding it
};

// StartUpStop is the step start-up stopped at and why.
struct StartUpStop {
    StartUpStep At;
    Error Why;
};

// Settings is what start-up settled, as far as it got: DataDir is set once
// .env is loaded, ConfigFile once the data directory is there, ConfigText
// once the file is read, Config when every step has passed (Stop is empty).
struct Settings {
    std::string WorkingDir;  // empty when it cannot be obtained
    std::optional<Error> WorkingDirFailure;
    std::string DataDir;
    std::string ConfigFile;
    std::string ConfigText;
    std::optional<StartUpStop> Stop;
    ConfigYaml Config;
};

// PrepareDataDirectory is the data directory step: the server creates the
// directory, velmora-check only tells whether it could be created.
using PrepareDataDirectory = std::function<Result<void>(const std::string& dir)>;

// StartUp settles the working directory (going on without one), loads .env,
// settles and prepares the data directory, then opens and decodes the
// configuration file; the first step that fails ends it.
Settings StartUp(const PrepareDataDirectory& prepareDataDir);

// StartUpFromFile takes the configuration steps alone on configFile: it
// reads no .env and leaves WorkingDir and DataDir empty. velmora-check -c
// checks a file this way, wherever it lies.
Settings StartUpFromFile(std::string configFile);

}  // namespace conf
