/*
 * Walks a YAML configuration alongside a fixed tree of schemas, noting the lines of known keys and
 * list items and collecting the keys that the schema at that place does not list. ReadConfigKeys
 * parses the text and starts the walker at the root; paths grow on the way down, as in
 * "zones.0.modules.2.path", and LineOf looks them up afterwards. For an unknown key, NearestKey
 * offers a similar name from the same schema and OwnerOf names another mapping where the key would
 * belong.
 */
#include "cmd/velmora-check/config-keys.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "platform/base/ascii.hpp"
#include "platform/yaml/decoder.hpp"
#include "platform/yaml/parse.hpp"

namespace check {

namespace {

// Inner schemas come before the outer ones that take their address. Schemas are also told apart by
// address, in collectSchemas and OwnerOf, so a copy would count as a different one.
const MappingSchema cacheSettingsSchema{
    "cacheSettings",
    {{"maxAge"}, {"notModifiedUsingLastModified"}, {"notModifiedUsingETags"}},
};

const MappingSchema moduleSchema{
    "a module",
    {{"path"},
     {"repository"},
     {"vcs"},
     {"suffixDirectoryURL"},
     {"suffixFileURL"},
     {"description"},
     {"browserURL"},
     {"subdirectory"}},
};

const MappingSchema indexPageSchema{"indexPage", {{"title"}, {"intro"}}};

// In an entry the second value is the schema of a nested mapping, the third that of each item in a
// list. A key with neither is only checked by name.
const MappingSchema zoneSchema{
    "a zone",
    {{"name"},
     {"domains"},
     {"cssURL"},
     {"havePageContents"},
     {"basePath"},
     {"usernameProvided"},
     {"username"},
     {"basePrefixURL"},
     {"suffixDirectoryURL"},
     {"suffixFileURL"},
     {"rangeSupported"},
     {"pathLengthLimit"},
     {"cacheSettings", &cacheSettingsSchema},
     {"modules", nullptr, &moduleSchema},
     {"modulesOnly"},
     {"browserURL"},
     {"indexPage", &indexPageSchema}},
};

const MappingSchema listenSchema{
    "listen",
    {{"web"}, {"readTimeout"}, {"writeTimeout"}, {"identify"}, {"accessLog"}, {"accessLogFormat"}, {"shutdownGrace"}},
};

const MappingSchema metricsSchema{
    "metrics",
    {{"listen"}},
};

const MappingSchema rootSchema{
    "the top level",
    {{"listen", &listenSchema}, {"zones", nullptr, &zoneSchema}, {"metrics", &metricsSchema}},
};

// Top-level keys have an empty path and get no leading dot.
std::string joined(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

const KeySchema* find(const MappingSchema& schema, std::string_view key) {
    for (const KeySchema& k : schema.Keys) {
        if (k.Key == key) {
            return &k;
        }
    }
    return nullptr;
}

// editDistance counts the letters inserted, dropped, changed or swapped
// with their neighbour; letter case does not count.
size_t editDistance(std::string_view a, std::string_view b) {
    const std::string x = ascii::ToLower(a);
    const std::string y = ascii::ToLower(b);
    // d[i][j] is the distance between the first i letters of x and the first j of y, so the last
    // cell is the answer.
    std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
    for (size_t i = 0; i <= x.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= y.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= x.size(); ++i) {
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours cost one step instead of two: "zoens" is 1 away from "zones".
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[x.size()][y.size()];
}

void collectSchemas(const MappingSchema& s, std::vector<const MappingSchema*>& out) {
    // Lists each schema once, and would also end the recursion if a schema led back to itself.
    if (std::find(out.begin(), out.end(), &s) != out.end()) {
        return;
    }
    out.push_back(&s);
    for (const KeySchema& k : s.Keys) {
        if (k.Mapping != nullptr) {
            collectSchemas(*k.Mapping, out);
        }
        if (k.Items != nullptr) {
            collectSchemas(*k.Items, out);
        }
    }
}

// walker takes the pairs of every mapping from the decoder, so the keys are
// found exactly as the server finds them: aliases followed, a mapping's own
// keys before those its merges bring in, long merge chains worked out
// without a call per link, and the whole walk within the decoder's budget.
// It calls itself only for a known key's value, as deep as the schema is.
class walker {
  public:
    walker(const yaml::Document& doc, ConfigKeys& out) : decoder_(doc), out_(out) {}

    void Mapping(const yaml::Node& node, const MappingSchema& schema, const std::string& path) {
        for (const yaml::Pair& p : decoder_.Mapping(node)) {
            const yaml::Node& key = yaml::Deref(*p.KeyNode);
            if (key.Kind != yaml::NodeKind::Scalar) {
                continue;
            }
            const KeySchema* known = find(schema, p.Key);
            if (known == nullptr) {
                // A mapping merged into several others brings the same key
                // node each time; it is one mistake in the file.
                if (reported_.insert(&key).second) {
                    out_.Unknown.push_back({path, std::string(key.Value), key.Line, &schema});
                }
                continue;
            }
            const std::string at = joined(path, p.Key);
            out_.Lines[at] = key.Line;
            if (known->Mapping != nullptr) {
                Mapping(*p.Value, *known->Mapping, at);
                continue;
            }
            if (yaml::Deref(*p.Value).Kind != yaml::NodeKind::Sequence) {
                continue;
            }
            const std::span<const yaml::Node* const> items = decoder_.Sequence(*p.Value);
            for (size_t j = 0; j < items.size(); ++j) {
                // Items are numbered from zero, and items of plain lists such as "domains" get a
                // line too, though they have no schema to descend into.
                const std::string item = at + "." + std::to_string(j);
                out_.Lines[item] = yaml::Deref(*items[j]).Line;
                if (known->Items != nullptr) {
                    Mapping(*items[j], *known->Items, item);
                }
            }
        }
    }

  private:
    yaml::Decoder decoder_;
    ConfigKeys& out_;
    std::unordered_set<const yaml::Node*> reported_;
};

}  // namespace

const MappingSchema& ConfigSchema() { return rootSchema; }

size_t ConfigKeys::LineOf(const std::string& path) const {
    // 0 stands for a path without a recorded line.
    const auto at = Lines.find(path);
    return at == Lines.end() ? 0 : at->second;
}

ConfigKeys ReadConfigKeys(std::string_view text) {
    ConfigKeys out;
    Result<yaml::Document> doc = yaml::Parse(text);
    // Text that does not parse, or holds no root node, gives an empty result and no error, so an
    // empty result does not prove that the keys are right.
    if (!doc || doc->Root == nullptr) {
        return out;
    }
    walker(*doc, out).Mapping(*doc->Root, rootSchema, "");
    return out;
}

std::string_view NearestKey(const MappingSchema& schema, std::string_view key) {
    std::string_view best;
    size_t bestDistance = 0;
    for (const KeySchema& k : schema.Keys) {
        const size_t d = editDistance(key, k.Key);
        // On a tie the key listed first in the schema stays.
        if (best.empty() || d < bestDistance) {
            best = k.Key;
            bestDistance = d;
        }
    }
    // Letter case alone, or about one slip in three letters.
    const size_t allowed = std::max<size_t>(1, std::min(key.size(), best.size()) / 3);
    // "titel" is one swap from "title" and 5 / 3 allows one slip, so it is suggested. A difference
    // in case alone has distance 0 and always passes.
    return bestDistance <= allowed ? best : std::string_view();
}

// Searches depth first from the root and the first match wins: "browserURL" under "listen" gives
// "a zone", although modules have that key too. The result is empty when no other schema knows the
// key.
std::string_view OwnerOf(const MappingSchema& schema, std::string_view key) {
    std::vector<const MappingSchema*> all;
    collectSchemas(rootSchema, all);
    for (const MappingSchema* s : all) {
        if (s != &schema && find(*s, key) != nullptr) {
            return s->Name;
        }
    }
    return {};
}

}  // namespace check
