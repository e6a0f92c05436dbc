/*
 * Runs programs as child processes for tests and provides the temporary directories, files and
 * ports they need. A ChildProcess sends its output straight to two files in a fresh directory, and
 * the parent learns what was written by reading those files again, so no pipe has to be drained.
 * Wait collects the exit status and records that in reaped, which the destructor consults before
 * killing. RunToEnd joins these steps into one call.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

// A file that can't be opened gives an empty string, just as an empty file does, so callers can't
// tell the two apart.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ChildProcess::ChildProcess(const std::string& program, const std::string& dir,
                           const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmora-child-XXXXXX";
    const std::string base = mkdtemp(tmpl);
    outPath = base + "/stdout";
    errPath = base + "/stderr";
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) {
        envStrings.push_back(k + "=" + v);
    }
    // Sanitizer settings travel along so the child reports like the tests.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"}) {
        // A value given in env wins over the inherited one, and a variable unset in the parent is
        // not passed at all.
        if (const char* v = std::getenv(keep); v && !env.contains(keep)) {
            envStrings.push_back(std::string(keep) + "=" + v);
        }
    }
    // These pointers refer into envStrings, so they are taken only after its last push_back;
    // growing it later could move the strings.
    std::vector<char*> envp;
    for (std::string& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The test runner may block signals; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        // Returns only on failure. It does no PATH search, and since chdir has already happened, a
        // relative program path is resolved against dir. Status 127 covers both a failed chdir and
        // a failed start, and _exit skips the exit handlers and stream buffers copied from the
        // parent.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Once the child is reaped, the kernel may give its pid to another process, so it must not be
    // signalled here.
    if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. Both
    // captures go with the directory, so read them before this object ends.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(outPath).parent_path(), ec);
}

void ChildProcess::Signal(int sig) const { kill(pid, sig); }

// Checks every 10 ms, and at least once even with a zero timeout. An exit code of 3 gives 3, and
// death by SIGKILL, signal 9, gives 128 + 9 = 137. On timeout the child is killed and reaped
// before nothing is returned.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            reaped = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Searches the whole capture each time, so text written before the call counts too. It doesn't
// notice the child ending and then waits out the timeout.
bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stderr().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ChildProcess::Stdout() const { return ReadWholeFile(outPath); }
std::string ChildProcess::Stderr() const { return ReadWholeFile(errPath); }

TempDir::TempDir() {
    char tmpl[] = "/tmp/velmora-test-XXXXXX";
    path = mkdtemp(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restores access to the top directory in case a test took it away, since its entries could
    // not be removed otherwise.
    std::filesystem::permissions(path, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(path, ec);
}

void TempDir::WriteFile(const std::string& relative, const std::string& contents) const {
    const std::filesystem::path p = std::filesystem::path(path) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, which lets the kernel choose one; getsockname then reads back
    // the choice.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

Ended RunToEnd(const std::string& program, const std::string& dir, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    ChildProcess p(program, dir, env, args);
    // The soak checker links this file without a test framework, so a
    // program that outlived its limit is told by its status, -1, and
    // said in what it wrote.
    const auto status = p.Wait(limit);
    if (!status) {
        // Wait has already reaped the child, so both captures hold all that it wrote itself.
        return {-1, p.Stdout(), "still running after the limit, and killed: " + p.Stderr()};
    }
    return {*status, p.Stdout(), p.Stderr()};
}

}  // namespace testsupport
