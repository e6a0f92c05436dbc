#pragma once

#include <expected>
#include <string>
#include <utility>

// The error value carried by every operation that can fail. Nothing throws
// across a module boundary; failures travel as std::expected<T, Error>.
struct Error {
    std::string Message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}
