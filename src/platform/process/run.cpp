/*
 * Spawns a command with its output and error on one pipe, drains that pipe until end of file or
 * the deadline, and then collects the exit status. Run computes one deadline right after the spawn
 * and shares it between its read loop and reap, so both phases together are held to a single
 * timeout. The TimedOut flag set while reading tells reap to skip polite waiting and kill at once.
 */
#include "platform/process/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/system-error.hpp"

extern char** environ;

namespace process {

namespace {

// descriptor closes on every path out of Run.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The result points into the given strings, so they must outlive it and stay unmodified until the
// spawn is done.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    // Both argv and envp end at a null pointer, hence the extra slot reserved above.
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environment(const std::vector<std::string>& first) {
    std::vector<std::string> env = first;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// reap waits for the command until the deadline, and then ends its group:
// a command may close its output and still go on.
void reap(pid_t pid, std::chrono::steady_clock::time_point deadline, RunOutcome& outcome) {
    int status = 0;
    while (!outcome.TimedOut) {
        // With WNOHANG, waitpid gives 0 while the command still runs, so the loop can go on to
        // check the deadline.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            outcome.ExitStatus = exitStatus(status);
            return;
        }
        if (done < 0 && errno != EINTR) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.TimedOut = true;
            break;
        }
        ::usleep(5000);
    }
    ::kill(-pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait collects the killed command and leaves no
    // zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ExitStatus = exitStatus(status);
}

}  // namespace

Result<RunOutcome> Run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) {
        return Fail("no command");
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the command; the dup2 copies made for its output
    // and error do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return FailSystem("pipe: ", errno);
    }
    descriptor readEnd{fds[0]};
    descriptor writeEnd{fds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
    if (!options.Dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.Dir.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own lets the time bound end the helpers it starts too
    // (git starts one per transport).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means the child's own pid becomes its group id, which is what lets reap signal -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited through exec, so the command starts
    // with none blocked and default handling.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment(options.Env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (spawned != 0) {
        return FailSystem(argv[0] + ": ", spawned);
    }
    ::close(writeEnd.fd);
    // While the parent held a write end, read would never report end of file; -1 keeps the
    // destructor from closing the number again.
    writeEnd.fd = -1;

    RunOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + options.Timeout;
    char buffer[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.TimedOut = true;
            break;
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            outcome.TimedOut = ready == 0;
            break;
        }
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // With a limit of 10 and 8 bytes held, a read of 5 keeps 2. Later reads keep 0 but still
        // drain the pipe, so the command does not block on a full one.
        const size_t room = options.OutputLimit - std::min(options.OutputLimit, outcome.Output.size());
        outcome.Output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    reap(pid, deadline, outcome);
    return outcome;
}

}  // namespace process
