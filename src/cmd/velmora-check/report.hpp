#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace check {

// Finding is one thing the check has to say beyond the summary. Text holds
// the server's own words where it has any; Detail what the server's log
// leaves out, such as the system's reason.
struct Finding {
    std::string Text;
    std::string Detail;
    // Circumstantial marks a warning about the moment (an address already
    // taken, most often by the running server itself) or about the
    // arguments rather than the configuration; --strict passes over it, or
    // the check before a reload would fail on the server it is to replace.
    bool Circumstantial = false;
};

// Report is everything velmora-check prints: the summary in the order the
// server settles it, what the server accepts silently (Warnings), and what
// it stops on (Problems). Problems decide the exit status.
struct Report {
    std::vector<std::string> Summary;
    std::vector<Finding> Warnings;
    std::vector<Finding> Problems;
};

// StrictFailures counts the warnings --strict fails on.
size_t StrictFailures(const Report& report);

// Print writes the report to standard output in one piece. Under strict,
// warnings fail the check as problems do, and the last line says so.
void Print(const Report& report, bool strict = false);

// WriteOut writes text to standard output whole, past short writes.
void WriteOut(std::string_view text);

}  // namespace check
