/*
 * Builds the single line that --version prints, naming the revision only when the build holds a
 * non-empty one.
 */
#include <string>

#include "cmd/velmora/build-info.hpp"

std::string VersionText(std::string_view program) {
    std::string text(program);
    text.append(" ").append(buildRelease).append(" (");
    if (*buildRevision != '\0') {
        text.append("revision ").append(buildRevision).append(", ");
    }
    text.append("built ").append(buildDate).append(")\n");
    return text;
}
