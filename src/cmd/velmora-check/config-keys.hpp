#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace check {

struct KeySchema;

// MappingSchema lists the keys the server reads in one kind of mapping, as
// conf/config.cpp decodes them. Name is how a warning calls such a mapping.
struct MappingSchema {
    std::string_view Name;
    std::vector<KeySchema> Keys;
};

// KeySchema is one known key; its value may be a mapping, or a list of
// mappings, of another kind. A new list of records in the file (a zone's
// modules, say) is one more entry here with its own MappingSchema.
struct KeySchema {
    std::string_view Key;
    const MappingSchema* Mapping = nullptr;
    const MappingSchema* Items = nullptr;
};

// ConfigSchema is the root mapping of the configuration file.
const MappingSchema& ConfigSchema();

// UnknownKey is a key the server skips with its value. Where is the dotted
// path of the mapping that holds it ("", "listen", "zones.0.cacheSettings").
struct UnknownKey {
    std::string Where;
    std::string Key;
    size_t Line = 0;
    const MappingSchema* In = nullptr;
};

// ConfigKeys tells where the settings the server reads are written. Lines
// maps the dotted path of a known key ("zones.0.basePath") to the line of
// the key, and that of a list item ("zones.0.domains.1") to the item's
// line. Zones are numbered from 0 in file order, as the server keeps them.
struct ConfigKeys {
    std::unordered_map<std::string, size_t> Lines;
    std::vector<UnknownKey> Unknown;

    // LineOf gives 0 for a setting that is not written in the file.
    size_t LineOf(const std::string& path) const;
};

// ReadConfigKeys walks the first document of text the way the server's
// decoding does (aliases followed, a mapping's own keys before those its
// merge keys bring in), without decoding any value. A text that does not
// parse gives nothing.
ConfigKeys ReadConfigKeys(std::string_view text);

// NearestKey is the known key of schema that key most likely misspells,
// or empty when none is close.
std::string_view NearestKey(const MappingSchema& schema, std::string_view key);

// OwnerOf names the kind of mapping, other than schema, that knows key
// exactly, or is empty: a key put at the wrong level.
std::string_view OwnerOf(const MappingSchema& schema, std::string_view key);

}  // namespace check
