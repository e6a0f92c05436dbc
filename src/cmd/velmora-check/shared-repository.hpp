#pragma once

#include "cmd/velmora-check/report.hpp"
#include "cmd/velmora-check/warnings.hpp"
#include "conf/zone.hpp"

namespace check {

// WarnSharedRepository warns of two modules of a zone that name the same
// repository and subdirectory: the go command takes a go-import prefix as the root of its
// repository and reads go.mod there, so the module whose path is not the
// one that go.mod declares cannot be fetched.
void WarnSharedRepository(const conf::ZoneYaml& zone, const Place& place, Report& report);

}  // namespace check
