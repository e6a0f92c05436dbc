#pragma once

#include <string>

namespace conf {

// MetricsYaml is the listener for metrics and health probes (key
// `metrics`), apart from the public one; empty `listen`: none.
struct MetricsYaml {
    std::string Listen;  // `listen`, host:port
};

}  // namespace conf
