#include "platform/linelog/line-log.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/resources.hpp"

namespace {

using namespace std::chrono_literals;

std::string numbered(size_t i) { return "line " + std::to_string(i) + " of a log that nobody reads\n"; }

// A pipe nobody reads: appending never waits, and once the lane and the
// pipe are full every line is dropped and counted. What did go out is
// whole lines, in order.
TEST(LineLog, ADestinationThatBlocksDropsAndCountsInsteadOfWaiting) {
    testsupport::TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        auto log = linelog::LineLog::Open(fifo, {}, 4096);
        ASSERT_TRUE(log) << log.error().Message;
        linelog::Lane& lane = (*log)->AddLane();
        // A second writer of the pipe only looks: the pipe is full when
        // it would take no write of PIPE_BUF bytes.
        const int probe = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        auto pipeFull = [&] {
            pollfd p{probe, POLLOUT, 0};
            return ::poll(&p, 1, 0) == 0;
        };
        size_t appended = 0;
        // However large the pipe's buffer is, it fills at some point, and
        // then the lane; the bound only keeps a broken log from looping
        // forever.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!pipeFull() && std::chrono::steady_clock::now() < until) {
            const uint64_t dropped = (*log)->Dropped();
            (void)lane.Append(numbered(appended++));
            if ((*log)->Dropped() != dropped) {
                std::this_thread::sleep_for(1ms);  // the lane is full: the writing side's turn
            }
        }
        const bool full = pipeFull();
        ::close(probe);
        ASSERT_TRUE(full);
        // With the pipe full nothing leaves the lane, so it fills too.
        for (const uint64_t dropped = (*log)->Dropped(); (*log)->Dropped() == dropped;) {
            (void)lane.Append(numbered(appended++));
        }
        const uint64_t before = (*log)->Dropped();
        for (int i = 0; i < 100; ++i) {
            (void)lane.Append(numbered(appended++));
        }
        EXPECT_EQ((*log)->Dropped(), before + 100);
    }  // closing the log does not wait for the reader either
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(reader);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    // Whole lines in the order appended, with gaps where lines were dropped.
    long last = -1;
    for (size_t from = 0; from < got.size();) {
        const size_t end = got.find('\n', from);
        ASSERT_NE(end, std::string::npos);
        const long n = std::stol(got.substr(from + 5));
        EXPECT_GT(n, last);
        EXPECT_EQ(got.substr(from, end + 1 - from), numbered(static_cast<size_t>(n)));
        last = n;
        from = end + 1;
    }
}

// A busy log must not fill the page cache: each stretch of the file that
// is on the disk leaves it. The test writes one stretch, puts it on the
// disk itself (so nothing waits on the disk's pace), writes the next, and
// then finds the first no longer cached; the file still holds every line.
TEST(LineLog, WhatIsOnTheDiskLeavesThePageCache) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "/access.log";
    constexpr size_t stretch = 8 << 20;
    constexpr size_t lineBytes = 64;
    auto log = linelog::LineLog::Open(path, {}, stretch + (1 << 20));
    ASSERT_TRUE(log) << log.error().Message;
    linelog::Lane& lane = (*log)->AddLane();
    auto line = [](size_t i) {
        std::string l = "line " + std::to_string(i) + " ";
        l.resize(lineBytes - 1, '.');
        return l + "\n";
    };
    auto fileSize = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    };
    size_t written = 0;
    auto writeStretch = [&] {
        for (size_t n = 0; n < stretch / lineBytes; ++n) {
            (void)lane.Append(line(written++));
        }
        (*log)->Wake();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fileSize() == written * lineBytes; }, 30s));
    };
    writeStretch();
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fdatasync(fd), 0);
        ::close(fd);
    }
    writeStretch();
    EXPECT_EQ(lane.Dropped(), 0u);

    struct statfs fs {};
    ASSERT_EQ(::statfs(path.c_str(), &fs), 0);
    if (fs.f_type != TMPFS_MAGIC) {  // memory is all a tmpfs file has
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, stretch, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident(stretch / page);
        ASSERT_EQ(::mincore(map, stretch, resident.data()), 0);
        EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 0);
        ::munmap(map, stretch);
        ::close(fd);
    }
    const std::string all = testsupport::ReadWholeFile(path);
    ASSERT_EQ(all.size(), written * lineBytes);
    for (size_t i = 0; i < written; i += 997) {
        EXPECT_EQ(all.substr(i * lineBytes, lineBytes), line(i));
    }
}

// Log rotation renames the file and asks for a reopen: later lines go to
// a new file at the old path, earlier ones stay in the renamed one.
TEST(LineLog, AReopenAfterARenameWritesToANewFile) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "/access.log";
    auto log = linelog::LineLog::Open(path);
    ASSERT_TRUE(log) << log.error().Message;
    EXPECT_TRUE((*log)->IsFile());
    linelog::Lane& lane = (*log)->AddLane();
    (void)lane.Append("before\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadWholeFile(path) == "before\n"; }, 10s));
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    (*log)->RequestReopen();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, 10s));
    (void)lane.Append("after\n");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadWholeFile(path) == "after\n"; }, 10s));
    EXPECT_EQ(testsupport::ReadWholeFile(path + ".1"), "before\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0137, 0u);  // 0640 at most: a log may hold what clients sent
}

TEST(LineLog, AReopenThatFailsKeepsTheFileOpenBefore) {
    testsupport::TempDir dir;
    const std::string sub = dir.Path() + "/logs";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    const std::string path = sub + "/access.log";
    std::string failure;
    std::mutex mu;
    auto log = linelog::LineLog::Open(path, [&](const Error& e) {
        std::lock_guard lock(mu);
        failure = e.Message;
    });
    ASSERT_TRUE(log) << log.error().Message;
    linelog::Lane& lane = (*log)->AddLane();
    ASSERT_EQ(std::rename(sub.c_str(), (sub + ".old").c_str()), 0);
    (*log)->RequestReopen();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            std::lock_guard lock(mu);
            return !failure.empty();
        },
        10s));
    (void)lane.Append("kept\n");
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return testsupport::ReadWholeFile(sub + ".old/access.log") == "kept\n"; }, 10s));
}

TEST(LineLog, ADestinationThatCannotBeOpenedIsAnError) {
    auto log = linelog::LineLog::Open("/nonexistent-directory/access.log");
    ASSERT_FALSE(log);
    EXPECT_NE(log.error().Message.find("/nonexistent-directory/access.log"), std::string::npos);
}

}  // namespace
