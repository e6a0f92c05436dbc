#include "platform/linelog/line-log.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/base/system-error.hpp"

namespace linelog {

namespace {

// The writing thread looks at the lanes this often without being woken.
constexpr int tickMillis = 20;
// What is handed to a pipe or socket in one write: no more than the room
// that readiness promises, so the writing thread never waits inside write.
constexpr size_t unregularChunk = PIPE_BUF;
// At the end, how long the destination may take to accept the rest.
constexpr int finalMillis = 200;
// A log file's pages are sent to the disk and let go of in steps of this
// many bytes (see releaseWritten).
constexpr off_t cacheStep = 8 << 20;

Result<int> openForAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) {
        return ::FailSystem("open " + path + ": ", errno);
    }
    return fd;
}

bool isRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t countLines(std::span<const char> bytes) {
    return static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

}  // namespace

Result<std::unique_ptr<LineLog>> LineLog::Open(std::string_view destination, ReopenFailed reopenFailed,
                                               size_t laneBytes) {
    std::unique_ptr<LineLog> log(new LineLog());
    log->reopenFailed = std::move(reopenFailed);
    log->laneBytes = laneBytes;
    if (destination == "stderr") {
        log->fd = STDERR_FILENO;
    } else if (destination == "stdout") {
        log->fd = STDOUT_FILENO;
    } else {
        log->path.assign(destination);
        Result<int> fd = openForAppend(log->path);
        if (!fd) {
            return std::unexpected(fd.error());
        }
        log->fd = *fd;
        log->ownsFd = true;
    }
    log->regular = isRegular(log->fd);
    log->startReleasing();
    log->eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (log->eventFd < 0) {
        return ::FailSystem("eventfd: ", errno);
    }
    log->writer = std::thread([l = log.get()] { l->run(); });
    return log;
}

LineLog::~LineLog() {
    stopping.store(true);
    Wake();
    if (writer.joinable()) {
        writer.join();
    }
    if (ownsFd) {
        ::close(fd);
    }
    if (eventFd >= 0) {
        ::close(eventFd);
    }
}

Lane& LineLog::AddLane() {
    std::lock_guard lock(lanesMu);
    lanes.push_back(std::make_unique<Lane>(laneBytes));
    return *lanes.back();
}

void LineLog::Wake() {
    const uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

void LineLog::RequestReopen() {
    reopenWanted.store(true);
    Wake();
}

uint64_t LineLog::Dropped() const {
    uint64_t sum = refused.load(std::memory_order_relaxed);
    std::lock_guard lock(lanesMu);
    for (const auto& lane : lanes) {
        sum += lane->Dropped();
    }
    return sum;
}

void LineLog::run() {
    // A reader that went away must not end the process: the write fails
    // with EPIPE instead, here, on the one thread that writes.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    bool blocked = false;  // the destination took no more last time
    while (!stopping.load()) {
        pollfd fds[2] = {{eventFd, POLLIN, 0}, {fd, POLLOUT, 0}};
        (void)::poll(fds, blocked ? 2 : 1, tickMillis);
        uint64_t count = 0;
        (void)!::read(eventFd, &count, sizeof count);
        if (reopenWanted.exchange(false)) {
            reopen();
        }
        blocked = !handOver();
        if (regular) {
            releaseWritten();
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(finalMillis);
    while (!handOver() && std::chrono::steady_clock::now() < until) {
        pollfd out{fd, POLLOUT, 0};
        (void)::poll(&out, 1, tickMillis);
    }
}

bool LineLog::handOver() {
    std::lock_guard lock(lanesMu);
    if (partialLane < lanes.size()) {
        if (!writeLane(*lanes[partialLane])) {
            return false;
        }
        partialLane = SIZE_MAX;
    }
    for (size_t i = 0; i < lanes.size(); ++i) {
        if (!writeLane(*lanes[i])) {
            partialLane = i;
            return false;
        }
    }
    return true;
}

// writeLane writes the lane's lines until it is empty (true) or the
// destination takes no more without waiting (false). Lines the destination
// refuses with an error are given up and counted.
bool LineLog::writeLane(Lane& lane) {
    for (;;) {
        Lane::Pieces p = lane.Pending();
        if (p.Size() == 0) {
            return true;
        }
        iovec parts[2] = {{const_cast<char*>(p.First.data()), p.First.size()},
                          {const_cast<char*>(p.Second.data()), p.Second.size()}};
        int count = p.Second.empty() ? 1 : 2;
        if (!regular) {
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) {
                if ((out.revents & (POLLERR | POLLHUP)) == 0) {
                    return false;
                }
            }
            count = 1;
            parts[0] = p.First.empty() ? parts[1] : parts[0];
            parts[0].iov_len = std::min(parts[0].iov_len, unregularChunk);
        }
        const ssize_t n = ::writev(fd, parts, count);
        if (n > 0) {
            lane.Consume(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        refused.fetch_add(countLines(p.First) + countLines(p.Second), std::memory_order_relaxed);
        lane.Consume(p.Size());
        return true;
    }
}

// releaseWritten keeps a log file from filling the page cache. A log is
// written once and seldom read, yet every page of it would stay cached and
// dirty until the kernel's own write-back came round: at thousands of
// lines a second that is gigabytes, which crowd out what other programs
// keep cached and, once past the dirty limits, hold up every process
// that writes. So each step written is sent on its way to the disk, and
// the step sent the time before, on the disk by now, leaves the cache.
// The file offset tells how far the file reaches; when it falls back, the
// file was cut short under us (copytruncate) and the count starts again.
void LineLog::releaseWritten() {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) {
        return;
    }
    if (end < sentTo) {
        sentTo = releasedTo = end;
    }
    if (end - sentTo < cacheStep) {
        return;
    }
    if (sentTo > releasedTo) {  // a length of 0 would mean to the end
        (void)::posix_fadvise(fd, releasedTo, sentTo - releasedTo, POSIX_FADV_DONTNEED);
    }
    (void)::sync_file_range(fd, sentTo, end - sentTo, SYNC_FILE_RANGE_WRITE);
    releasedTo = sentTo;
    sentTo = end;
}

void LineLog::startReleasing() {
    const off_t end = regular ? ::lseek(fd, 0, SEEK_END) : 0;
    sentTo = releasedTo = end < 0 ? 0 : end;
}

void LineLog::reopen() {
    if (path.empty()) {
        return;
    }
    Result<int> opened = openForAppend(path);
    if (!opened) {
        if (reopenFailed) {
            reopenFailed(opened.error());
        }
        return;
    }
    ::close(fd);
    fd = *opened;
    regular = isRegular(fd);
    startReleasing();
}

}  // namespace linelog
