#pragma once

#include <string>
#include <string_view>

// Fixed when the program is built. buildVersion is what the start-up line
// shows: the source revision, or the release when the revision is unknown.
extern const char* const buildVersion;
extern const char* const buildDate;
// buildRelease is the release version (the package's); buildRevision the
// source revision, empty when the build did not know it.
extern const char* const buildRelease;
extern const char* const buildRevision;

// VersionText is what --version prints: the program, the release, and the
// revision when known, with the build's date; one line.
std::string VersionText(std::string_view program);
