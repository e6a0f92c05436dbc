#pragma once

#include "platform/http/response.hpp"

namespace web {

class Watch;

// probeHandler answers on the metrics listener: /metrics (the Prometheus
// text exposition), /healthz and /readyz (200 or 503 with a word on why),
// whatever the Host; anything else is 404.
http::Handler probeHandler(const Watch& watch);

}  // namespace web
