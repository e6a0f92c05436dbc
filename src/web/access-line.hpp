#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "conf/listen.hpp"
#include "platform/http/observer.hpp"

namespace web {

// AccessEntry is one answered request as the access log tells it: the
// server's facts of the answer, and who in Velmora gave it (empty zone for
// the server's own answers and hosts outside every zone; empty module when
// neither a listed module nor the zone's pattern answered).
struct AccessEntry {
    const http::Answered& Answer;
    std::chrono::system_clock::time_point When;
    std::string_view Zone;
    std::string_view Module;
};

// AppendAccessLine writes the entry as one line, line feed included. Every
// field a client chose is escaped, so no request can end the line early or
// break its form.
void AppendAccessLine(std::string& out, conf::AccessLogFormat format, const AccessEntry& e);

}  // namespace web
