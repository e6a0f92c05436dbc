#pragma once

#include <string>
#include <string_view>

namespace check {

// GoCommand is the go command found on PATH, whose version decides how a
// page is read: Go 1.25 and later take a go-import tag's fourth field.
struct GoCommand {
    bool Found = false;
    std::string Version;  // as go env GOVERSION prints it, "go1.19.8"
    bool ReadsSubdirectories = false;
};

// FindGoCommand asks the go command on PATH for its version, never letting
// it fetch another toolchain.
GoCommand FindGoCommand();

// ReadsSubdirectories tells whether a go command of this version takes a
// go-import tag of four fields ("go1.25" and later, and development
// builds).
bool ReadsSubdirectories(std::string_view version);

}  // namespace check
