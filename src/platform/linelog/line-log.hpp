#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/linelog/lane.hpp"

namespace linelog {

// LineLog takes lines from many threads, each through a Lane of its own,
// and a thread of its own hands them to one destination: standard error,
// standard output or a file opened for appending. No writing thread ever
// waits for the destination: when it is slow, full or gone, lines that
// find their lane full are dropped and counted.
class LineLog {
  public:
    // ReopenFailed is told why a file could not be opened again; writing
    // goes on to the file open before.
    using ReopenFailed = std::function<void(const Error&)>;
    static constexpr size_t DefaultLaneBytes = 512 * 1024;

    // Open takes "stderr", "stdout" or a file's path, and starts the
    // writing thread.
    static Result<std::unique_ptr<LineLog>> Open(std::string_view destination, ReopenFailed reopenFailed = {},
                                                 size_t laneBytes = DefaultLaneBytes);
    // The destructor hands over what the lanes hold, as far as the
    // destination takes it without waiting, and stops the thread.
    ~LineLog();
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    // AddLane gives a lane for one more writing thread; any thread.
    Lane& AddLane();
    // Wake has the lines handed over now rather than at the next tick; a
    // lane's writer calls it when Append says so.
    void Wake();
    // RequestReopen has a file destination opened again by its path (the
    // file was renamed away, as log rotation does). It only stores a flag
    // and writes to an event descriptor, so a signal handler may call it.
    void RequestReopen();
    bool IsFile() const { return !path.empty(); }

    // Dropped counts the lines no lane had room for and those the
    // destination refused.
    uint64_t Dropped() const;

  private:
    LineLog() = default;
    void run();
    // handOver writes what the lanes hold; false when the destination
    // takes no more for now.
    bool handOver();
    bool writeLane(Lane& lane);
    void reopen();
    void releaseWritten();
    void startReleasing();

    std::string path;  // empty for standard output and error
    int fd = -1;
    bool ownsFd = false;
    bool regular = false;  // a regular file takes everything at once
    // How far a regular file has been sent to the disk and let go of.
    off_t sentTo = 0, releasedTo = 0;
    int eventFd = -1;
    ReopenFailed reopenFailed;
    size_t laneBytes = DefaultLaneBytes;
    mutable std::mutex lanesMu;
    std::vector<std::unique_ptr<Lane>> lanes;
    size_t partialLane = SIZE_MAX;  // a lane whose line is part written
    std::atomic<bool> reopenWanted{false};
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> refused{0};
    std::thread writer;
};

}  // namespace linelog
