#include "conf/listen.hpp"

namespace conf {

namespace {

// An unset, zero or negative timeout would leave the server with none at
// all; anything short of a second is treated alike, so a slip in the file
// never does. Comparing nanosecond counts is exact, where seconds as a
// floating-point number need not be.
std::chrono::nanoseconds atLeastOneSecond(std::chrono::nanoseconds d) {
    return d < std::chrono::seconds{1} ? std::chrono::seconds{1} : d;
}

}  // namespace

std::chrono::nanoseconds ListenYaml::GetReadTimeout() const { return atLeastOneSecond(ReadTimeout); }

std::chrono::nanoseconds ListenYaml::GetWriteTimeout() const { return atLeastOneSecond(WriteTimeout); }

}  // namespace conf
