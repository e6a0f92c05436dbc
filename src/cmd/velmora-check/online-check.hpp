#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "conf/config.hpp"

// velmora-check --online: what the go command's discovery makes of each
// import path against the live deployment, step by step, ending with one
// verdict per path.
namespace check {

struct OnlineOptions {
    bool Online = false;
    // Insecure lets every path fall back to http and take an unverified
    // certificate, as GOINSECURE does for the paths it names.
    bool Insecure = false;
    // Deep fetches each repository shallowly to read its go.mod.
    bool Deep = false;
    std::vector<std::string> ConnectTo;
    // Timeout bounds each request and each vcs command (--timeout).
    std::chrono::milliseconds Timeout{60000};
};

// ParseOnlineArgument takes argv[i] (and its value) when it is one of the
// online options: the number of arguments used, 0 when it is none of
// them, -1 when it is malformed.
int ParseOnlineArgument(int argc, char** argv, int i, OnlineOptions& options);

// ConfigurationPresent tells whether the working directory holds the
// environment file, without which --online checks no configuration.
bool ConfigurationPresent();

// CheckOnline reports on each import path and prints the report; config,
// when given, is compared with each live answer. It gives the exit status:
// 0 when go get would work for every path, 1 otherwise.
int CheckOnline(const std::vector<std::string>& importPaths, const OnlineOptions& options,
                const conf::ConfigYaml* config);

}  // namespace check
