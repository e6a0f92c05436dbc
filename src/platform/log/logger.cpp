/*
 * Builds a message from a format or a list of operands, puts the local time before it and hands
 * the result as one string to standard error or to the testing sink. The text is complete before
 * the mutex is taken, so the lock covers only the output. The fatal forms share this path but end
 * the process while still holding the lock.
 */
#include "platform/log/logger.hpp"

#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/base/decimal.hpp"

namespace logging {

namespace {

// Guards testSink as well as the output itself.
std::mutex outputMutex;
std::function<void(std::string_view)> testSink;

void appendPadded(std::string& out, long v, size_t width) {
    if (v < 0) {
        out.push_back('-');
    }
    // Negating as unsigned gives the right magnitude even for the smallest long, whose signed
    // negation would overflow.
    decimal::AppendPadded(out, v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v), width);
}

std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string text;
    text.reserve(format.size() + 64);
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%s" with no argument left, an unknown pair such as "%d" and a lone "%" at the end are
        // copied as they stand, and surplus arguments are dropped. With the single argument "a",
        // "%s-%s" becomes "a-%s".
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's' && next != args.end()) {
                // Inserted text is not scanned again, so a "%s" inside an argument is printed
                // literally.
                text.append(*next++);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                text.push_back('%');
                ++i;
                continue;
            }
        }
        text.push_back(format[i]);
    }
    if (!text.ends_with('\n')) {
        text.push_back('\n');
    }
    return text;
}

std::string joinOperands(std::initializer_list<std::string_view> operands) {
    std::string text;
    bool first = true;
    for (std::string_view operand : operands) {
        if (!first) {
            text.push_back(' ');
        }
        text.append(operand);
        first = false;
    }
    text.push_back('\n');
    return text;
}

void writeAll(std::string_view bytes) {
    // One write carries the whole message; the loop only finishes a write
    // that the kernel cut short, so nothing is lost.
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On any other failure the rest of the message is dropped, and the caller is not told.
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string stampNow(std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FormatLine(local, text);
}

// emitLocked expects outputMutex to be held by the caller.
void emitLocked(std::string_view line) {
    // The sink runs with outputMutex held, and that mutex is not recursive, so a sink must not log
    // or call SetOutputForTesting.
    if (testSink) {
        testSink(line);
    } else {
        writeAll(line);
    }
}

void output(std::string_view text) {
    const std::string line = stampNow(text);
    const std::lock_guard<std::mutex> lock(outputMutex);
    emitLocked(line);
}

// fatal never releases the lock, so no other thread's message can follow the
// fatal one before the process is gone.
[[noreturn]] void fatal(std::string_view text) {
    const std::string line = stampNow(text);
    outputMutex.lock();
    emitLocked(line);
    ::_exit(1);
}

}  // namespace

std::string FormatLine(const std::tm& localTime, std::string_view text) {
    std::string line;
    // The prefix takes 20 bytes: ten for the date, eight for the time and two spaces.
    line.reserve(20 + text.size());
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024/01".
    appendPadded(line, static_cast<long>(localTime.tm_year) + 1900, 4);
    line.push_back('/');
    appendPadded(line, localTime.tm_mon + 1, 2);
    line.push_back('/');
    appendPadded(line, localTime.tm_mday, 2);
    line.push_back(' ');
    appendPadded(line, localTime.tm_hour, 2);
    line.push_back(':');
    appendPadded(line, localTime.tm_min, 2);
    line.push_back(':');
    appendPadded(line, localTime.tm_sec, 2);
    line.push_back(' ');
    line.append(text);
    return line;
}

void Printf(std::string_view format, std::initializer_list<std::string_view> args) {
    output(formatMessage(format, args));
}

void Println(std::initializer_list<std::string_view> operands) { output(joinOperands(operands)); }

void Fatalf(std::string_view format, std::initializer_list<std::string_view> args) {
    fatal(formatMessage(format, args));
}

void Fatalln(std::initializer_list<std::string_view> operands) { fatal(joinOperands(operands)); }

void SetOutputForTesting(std::function<void(std::string_view)> sink) {
    // Waits for a message being output, so the old sink is not called again once this returns.
    const std::lock_guard<std::mutex> lock(outputMutex);
    testSink = std::move(sink);
}

}  // namespace logging
