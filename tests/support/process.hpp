#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// ChildProcess runs a program in a directory with exactly the environment
// given and the arguments given, its standard output and error captured to
// files.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::string& dir, const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& args = {});
    ~ChildProcess();

    void Signal(int sig) const;
    // Wait gives the exit status, or nothing when the process is still
    // running after timeout (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // WaitForStderr polls until standard error contains text.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

    std::string Stdout() const;
    std::string Stderr() const;
    pid_t Pid() const { return pid; }

  private:
    pid_t pid = -1;
    bool reaped = false;
    std::string outPath, errPath;
};

// Ended is how a program run to its end ended: its exit status (-1 when it
// had to be killed) and what it wrote.
struct Ended {
    int Status;
    std::string Out, Err;
};

// RunToEnd runs program as ChildProcess does and waits for it to end by
// itself within limit; one that does not is killed and ends with -1.
Ended RunToEnd(const std::string& program, const std::string& dir, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& args, std::chrono::milliseconds limit);

// TempDir is a directory removed with everything in it when it goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path; }
    void WriteFile(const std::string& relative, const std::string& contents) const;

  private:
    std::string path;
};

// ReadWholeFile gives a file's bytes, or nothing when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// FreePort asks the kernel for a loopback port that is free right now.
int FreePort();

}  // namespace testsupport
