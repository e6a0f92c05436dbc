/*
 * Measures the process through the C allocator and Linux's /proc, and adjusts the soft descriptor
 * limit. The measuring functions take a fresh reading at each call and keep no state, so callers
 * compare readings themselves, with WaitUntil polling where a value needs time to settle.
 */
#include "support/resources.hpp"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    // uordblks covers blocks carved from the arenas and hblkhd the large ones mapped on their own,
    // so the total needs both.
    return m.uordblks + m.hblkhd;
#endif
}

size_t OpenFileCount() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return 0;
    }
    size_t n = 0;
    while (const dirent* e = readdir(d)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(d);
    return n - 1;  // the directory stream's own descriptor
}

std::vector<pid_t> ThreadIds() {
    std::vector<pid_t> ids;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) {
        return ids;
    }
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        }
    }
    closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<size_t> ResidentKiB(pid_t pid) {
    std::ifstream in(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) {
            // stoul skips the blanks after the colon and stops at the unit: "VmRSS:   1234 kB"
            // gives 1234.
            return std::stoul(line.substr(6));
        }
    }
    return std::nullopt;
}

RaisedOpenFileLimit::RaisedOpenFileLimit(size_t want) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return;
    }
    // old stays 0 when the limit cannot be read, which tells the destructor to restore nothing.
    old = static_cast<size_t>(lim.rlim_cur);
    if (lim.rlim_cur < want) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(want, lim.rlim_max);
        (void)setrlimit(RLIMIT_NOFILE, &lim);
        (void)getrlimit(RLIMIT_NOFILE, &lim);
    }
    // Read back after setrlimit, so a refused raise shows here as the unchanged limit.
    now = static_cast<size_t>(lim.rlim_cur);
}

RaisedOpenFileLimit::~RaisedOpenFileLimit() {
    rlimit lim{};
    // The limit is read again so that the hard limit goes back as it stands now.
    if (old != 0 && getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = static_cast<rlim_t>(old);
        (void)setrlimit(RLIMIT_NOFILE, &lim);
    }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, since done may have come true during the final sleep.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
