#pragma once

#include <vector>

#include "conf/module.hpp"
#include "platform/yaml/decoder.hpp"

namespace conf {

// decodeModules reads a zone's `modules` list. Besides the value rules every
// key follows, a module must have a path and a repository, its path must be
// clean and listed once in the zone, its vcs must be one the go command
// knows, and a subdirectory must be clean too; each breach is a problem at
// its line.
std::vector<ModuleYaml> decodeModules(yaml::Decoder& d, const yaml::Node& n);

}  // namespace conf
