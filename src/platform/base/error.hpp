#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// The error value carried by every operation that can fail. Nothing throws
// across a module boundary; failures travel as std::expected<T, Error>.
// Message is for people (logs, reports); a caller that decides by the kind
// of failure looks at Code, never at the words.
struct Error {
    std::string Message;
    // Code is the errno value of the system call that failed; 0 when the
    // failure is not the system's (bad input, a broken rule).
    int Code = 0;

    // Within is the same failure with context put before the message, as
    // in "listen tcp :80: " + "bind: address already in use".
    Error Within(std::string_view context) const { return Error{std::string(context) + Message, Code}; }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message, int code = 0) {
    return std::unexpected<Error>(Error{std::move(message), code});
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
