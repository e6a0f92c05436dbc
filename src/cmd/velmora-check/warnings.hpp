#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cmd/velmora-check/bind-rights.hpp"
#include "cmd/velmora-check/config-keys.hpp"
#include "cmd/velmora-check/report.hpp"
#include "conf/config.hpp"

// Warnings of settings that the server accepts as they stand, although the
// go command (or the server itself) then cannot do what they were meant
// for. Each warning names where the setting is ("zone 1 "Tools", line 7")
// and says what the server really does with it; none changes the exit
// status.
namespace check {

// Place is one mapping of the file: how warnings name it, and the dotted
// path under which its keys' lines are found in Keys.
struct Place {
    std::string Label;
    std::string Path;
    const ConfigKeys& Keys;

    size_t LineOf(std::string_view key) const;
    // At is the label with the line, when there is one: "zone 1, line 7".
    std::string At(size_t line) const;
};

// ZonePlace names zone index (from 0) of config as the other reports do.
Place ZonePlace(const conf::ConfigYaml& config, size_t index, const ConfigKeys& keys);

void WarnUnknownKeys(const conf::ConfigYaml& config, const ConfigKeys& keys, Report& report);
void WarnTimeouts(const conf::ListenYaml& listen, const Place& place, Report& report);
void WarnPrivilegedPort(const conf::ListenYaml& listen, const Place& place, const BindRights& rights, Report& report);
void WarnBasePath(const conf::ZoneYaml& zone, const Place& place, Report& report);
void WarnDomains(const conf::ZoneYaml& zone, const Place& place, Report& report);
void WarnSharedBasePath(const conf::ZoneYaml& zone, const Place& place, Report& report);
void WarnUnusedUsername(const conf::ZoneYaml& zone, const Place& place, Report& report);
// WarnRepositoryURL checks one repository URL (prefix) written under key
// in place; a new kind of repository setting needs only this call.
void WarnRepositoryURL(const Place& place, std::string_view key, std::string_view url, Report& report);

// WarnOfConfiguration runs every warning above on a decoded configuration;
// text is the file it was decoded from.
void WarnOfConfiguration(const conf::ConfigYaml& config, std::string_view text, const BindRights& rights,
                         Report& report);

}  // namespace check
