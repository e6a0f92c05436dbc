/*
 * Exercises the logger along three routes. The fixture tests install a sink through
 * SetOutputForTesting and compare the captured messages after removing the time prefix. FormatLine
 * is fed a hand-built std::tm, so there the prefix itself can be compared exactly. The last tests
 * let output reach descriptor 2, first from several threads and then in child processes that a
 * fatal call ends. Sink and descriptor outlive a single test, so the fixture and StderrToFile put
 * them back when done.
 */
#include "platform/log/logger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::regex prefixPattern(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
// Ten characters of date, a space, eight of time and a space make 20, the length that
// prefixPattern matches.
constexpr size_t prefixLength = 20;

// Captures every message the logger emits while the fixture lives.
class LoggerCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logging::SetOutputForTesting([this](std::string_view line) { lines.emplace_back(line); });
    }

    // The sink holds a pointer to this fixture, so it must be taken out before the fixture is
    // destroyed.
    void TearDown() override { logging::SetOutputForTesting({}); }

    // text strips the date and time after checking their shape.
    std::string text(size_t i) const {
        EXPECT_TRUE(std::regex_search(lines.at(i), prefixPattern)) << lines.at(i);
        return lines.at(i).substr(prefixLength);
    }

    std::vector<std::string> lines;
};

TEST_F(LoggerCaptureTest, PrintfFillsPlaceholdersAndEndsTheLine) {
    struct Case {
        std::string_view format;
        std::initializer_list<std::string_view> args;
        std::string want;
    };
    // In these rows %s takes an argument and %% gives one percent sign; %d, a lone % at the end
    // and a %s with no argument left stay as written. A line feed is added just when the text does
    // not already end in one.
    const Case cases[] = {
        {"[Main] Starting up Velmora #%s (%s)\n",
         {"abc123", "2024-01-02"},
         "[Main] Starting up Velmora #abc123 (2024-01-02)\n"},
        {"[Main] Took '%s' to fully initialize modules",
         {"1.5ms"},
         "[Main] Took '1.5ms' to fully initialize modules\n"},
        {"", {}, "\n"},
        // An argument is inserted as it is, never read as a format.
        {"%s|%s", {"%s", "50%"}, "%s|50%\n"},
        {"100%% %d %", {}, "100% %d %\n"},
        {"a %s b %s", {"x"}, "a x b %s\n"},
        {"multi %s", {"one\ntwo"}, "multi one\ntwo\n"},
        {"%s", {"ends\n"}, "ends\n"},
    };
    for (const Case& c : cases) {
        logging::Printf(c.format, c.args);
    }
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(text(i), cases[i].want) << cases[i].format;
    }
}

TEST_F(LoggerCaptureTest, PrintlnJoinsWithSingleSpaces) {
    struct Case {
        std::initializer_list<std::string_view> operands;
        std::string want;
    };
    // Empty operands still count for the spacing, so "", "x", "" gives " x " with both spaces.
    const Case cases[] = {
        {{"[Main] Goodbye"}, "[Main] Goodbye\n"},
        {{"Failed to parse config.yml:", "line 3: bad"}, "Failed to parse config.yml: line 3: bad\n"},
        {{}, "\n"},
        {{"", "x", ""}, " x \n"},
        // A line feed of its own is kept; another one is still added.
        {{"ends\n"}, "ends\n\n"},
    };
    for (const Case& c : cases) {
        logging::Println(c.operands);
    }
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(text(i), cases[i].want);
    }
}

TEST(LoggerFormatLineTest, PadsEveryField) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::string want;
    };
    const Case cases[] = {
        {2024, 1, 2, 3, 4, 5, "2024/01/02 03:04:05 msg\n"},
        {1999, 12, 31, 23, 59, 60, "1999/12/31 23:59:60 msg\n"},
        {5, 6, 7, 0, 0, 0, "0005/06/07 00:00:00 msg\n"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0: 2024 becomes 124 and January 0. Year 5
        // becomes -1895 and must still print as 0005.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(logging::FormatLine(t, "msg\n"), c.want);
    }
}

// Points file descriptor 2 at a temporary file for the life of the object.
class StderrToFile {
  public:
    StderrToFile() {
        std::FILE* f = std::tmpfile();
        // The duplicate keeps the temporary file open after fclose has closed the stream's own
        // descriptor.
        file = ::dup(::fileno(f));
        std::fclose(f);
        saved = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
    }

    ~StderrToFile() {
        restore();
        ::close(file);
    }

    // May be called early and again from the destructor; saved is -1 after the first call, so the
    // second does nothing.
    void restore() {
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
        }
    }

    std::string contents() const {
        std::string out;
        char buffer[4096];
        ssize_t n;
        off_t at = 0;
        // pread takes its own offset, so reading does not move the file position that descriptor 2
        // shares while it is redirected.
        while ((n = ::pread(file, buffer, sizeof buffer, at)) > 0) {
            out.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return out;
    }

  private:
    int file = -1;
    int saved = -1;
};

TEST(LoggerStderrTest, MessagesFromThreadsNeverInterleave) {
    constexpr int threads = 4;
    constexpr int perThread = 200;
    StderrToFile capture;
    {
        // The jthread destructors join at the end of this block, so the workers have finished
        // before the output is read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                const std::string id = std::to_string(t);
                for (int i = 0; i < perThread; ++i) {
                    logging::Printf("worker %s first\nworker %s second\n", {id, id});
                }
            });
        }
    }
    capture.restore();

    // Every message is a prefixed line followed directly by its own second line.
    const std::string all = capture.contents();
    const std::regex message(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} worker (\d) first\nworker (\d) second\n)");
    int count = 0;
    auto it = all.cbegin();
    std::smatch m;
    while (it != all.cend()) {
        // match_continuous pins the match to the current position, so stray bytes between messages
        // fail instead of being skipped.
        ASSERT_TRUE(std::regex_search(it, all.cend(), m, message, std::regex_constants::match_continuous))
            << "garbled output at offset " << (it - all.cbegin());
        EXPECT_EQ(m[1], m[2]);
        it = m[0].second;
        ++count;
    }
    EXPECT_EQ(count, threads * perThread);
}

// Writes straight to the descriptor, so the text needs no flush to appear if the handler runs.
void announceExitHandlers() {
    const char text[] = "exit handlers ran\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
}

TEST(LoggerFatalDeathTest, LogsAndExitsWithStatusOneAtOnce) {
    // MatchesRegex has to match the child's whole stderr, so text from announceExitHandlers would
    // fail the test: a fatal call must exit without running atexit handlers.
    const auto whole = [](const std::string& message) {
        return ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + message);
    };
    EXPECT_EXIT(
        {
            std::atexit(announceExitHandlers);
            logging::Fatalf("[Http] %s failed", {"listen"});
        },
        ::testing::ExitedWithCode(1), whole("\\[Http\\] listen failed\n"));
    EXPECT_EXIT(
        {
            std::atexit(announceExitHandlers);
            logging::Fatalln({"Error loading .env file", "line 2"});
        },
        ::testing::ExitedWithCode(1), whole("Error loading \\.env file line 2\n"));
}

}  // namespace
