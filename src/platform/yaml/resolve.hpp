#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/yaml/node.hpp"

namespace yaml {

// What a scalar stands for. Quoted and block scalars are always Str; plain
// ones are read by the core schema, with the YAML 1.1 octal form 010 kept.
enum class ScalarKind { Null, Bool, Int, Float, Str };

ScalarKind ResolveScalar(const Node& scalar);

// KindTag names a kind the way YAML writes its tag ("!!int").
std::string_view KindTag(ScalarKind kind);

// UnsignedOf reads an Int or Float scalar as an unsigned 64-bit whole
// number; a fraction is cut toward zero. Anything negative, not a number or
// not below 2^64 gives nullopt.
std::optional<uint64_t> UnsignedOf(const Node& scalar);

// BoolOf reads true/false in the core schema's spellings, and, as text in
// any style, the YAML 1.1 words y/yes/on and n/no/off.
std::optional<bool> BoolOf(const Node& scalar);

}  // namespace yaml
