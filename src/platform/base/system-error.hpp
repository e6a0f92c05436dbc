#pragma once

#include <string>
#include <system_error>

#include "platform/base/ascii.hpp"
#include "platform/base/error.hpp"

// SystemErrorText is the system's message for an errno value, starting in
// lower case as it follows a colon in the error texts built from it
// ("bind: address already in use").
inline std::string SystemErrorText(int err) {
    std::string text = std::system_category().message(err);
    if (!text.empty()) {
        text[0] = ascii::ToLower(text[0]);
    }
    return text;
}

// FailSystem is the failure of a system call: context followed by the
// system's text, with err as the code.
inline std::unexpected<Error> FailSystem(std::string context, int err) {
    return Fail(std::move(context) + SystemErrorText(err), err);
}
