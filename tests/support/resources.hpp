#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// What the test process (or a child) holds right now: heap bytes in use,
// open descriptors, resident memory. Hostile-client tests compare these
// before and after an attack to show the server gave everything back.
namespace testsupport {

// LiveHeapBytes is the heap in use by the whole process: exact under
// AddressSanitizer (freed blocks waiting in its quarantine do not count),
// else what the C library's allocator reports as handed out.
size_t LiveHeapBytes();

// OpenFileCount counts this process's open descriptors.
size_t OpenFileCount();

// ThreadIds lists this process's threads (kernel thread ids, ascending).
std::vector<pid_t> ThreadIds();

// ResidentKiB is VmRSS of a process (0 for this one), nothing when unknown.
std::optional<size_t> ResidentKiB(pid_t pid = 0);

// RaisedOpenFileLimit lifts the soft descriptor limit to at least want, as
// far as the hard limit allows, and puts the old one back when it goes.
class RaisedOpenFileLimit {
  public:
    explicit RaisedOpenFileLimit(size_t want);
    ~RaisedOpenFileLimit();
    RaisedOpenFileLimit(const RaisedOpenFileLimit&) = delete;
    RaisedOpenFileLimit& operator=(const RaisedOpenFileLimit&) = delete;
    // Now is the soft limit in force.
    size_t Now() const { return now; }

  private:
    size_t old = 0;
    size_t now = 0;
};

// WaitUntil polls done until it holds or timeout passes; it gives done's
// last answer. Freed connections show up a little after the peer sees the
// close, so "back to baseline" is always checked this way.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace testsupport
