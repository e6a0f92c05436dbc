#pragma once

#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// Log lines on standard error, each message in one write so that messages
// from different threads never interleave.
namespace logging {

// Printf fills each "%s" of format with the next argument ("%%" gives "%")
// and adds a line feed when the text does not end with one.
void Printf(std::string_view format, std::initializer_list<std::string_view> args);

// Println joins the operands with single spaces and ends the line.
void Println(std::initializer_list<std::string_view> operands);

// The fatal forms log, then end the process with status 1 at once: no
// destructors, no exit handlers, nothing more from other threads.
[[noreturn]] void Fatalf(std::string_view format, std::initializer_list<std::string_view> args);
[[noreturn]] void Fatalln(std::initializer_list<std::string_view> operands);

// FormatLine puts the "YYYY/MM/DD HH:MM:SS " prefix of localTime before text.
std::string FormatLine(const std::tm& localTime, std::string_view text);

// SetOutputForTesting sends every message to sink instead of standard
// error; an empty sink restores standard error.
void SetOutputForTesting(std::function<void(std::string_view)> sink);

}  // namespace logging
