#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace process {

// RunOptions bound a command: it is killed, with every process it started,
// once Timeout has passed, and of what it writes only the first
// OutputLimit bytes are kept.
struct RunOptions {
    std::chrono::milliseconds Timeout{30000};
    // Dir is the working directory; empty keeps the caller's.
    std::string Dir;
    // Env holds NAME=VALUE entries put before the caller's environment,
    // so that they win over it.
    std::vector<std::string> Env;
    size_t OutputLimit = 1 << 20;
};

// RunOutcome is how a command ended: its exit status (-1 when a signal
// ended it), whether the time bound ended it, and its standard output and
// error interleaved as written.
struct RunOutcome {
    int ExitStatus = -1;
    bool TimedOut = false;
    std::string Output;
};

// Run starts argv[0], found on PATH, with argv as its arguments, never
// through a shell, its standard input empty, in a process group of its
// own. It fails only when the command cannot be started.
Result<RunOutcome> Run(const std::vector<std::string>& argv, const RunOptions& options);

}  // namespace process
