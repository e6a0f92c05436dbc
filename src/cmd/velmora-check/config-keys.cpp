#include "cmd/velmora-check/config-keys.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/base/ascii.hpp"
#include "platform/yaml/node.hpp"
#include "platform/yaml/parse.hpp"

namespace check {

namespace {

const MappingSchema cacheSettingsSchema{
    "cacheSettings",
    {{"maxAge"}, {"notModifiedUsingLastModified"}, {"notModifiedUsingETags"}},
};

const MappingSchema moduleSchema{
    "a module",
    {{"path"}, {"repository"}, {"vcs"}, {"suffixDirectoryURL"}, {"suffixFileURL"}},
};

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
     {"browserURL"}},
};

const MappingSchema listenSchema{
    "listen",
    {{"web"}, {"readTimeout"}, {"writeTimeout"}, {"identify"}, {"accessLog"}, {"accessLogFormat"}},
};

const MappingSchema metricsSchema{
    "metrics",
    {{"listen"}},
};

const MappingSchema rootSchema{
    "the top level",
    {{"listen", &listenSchema}, {"zones", nullptr, &zoneSchema}, {"metrics", &metricsSchema}},
};

// The same bound as the decoder's: the walk follows aliases, and an alias
// bomb that the decoder let through must not cost more here.
constexpr size_t fixedBudget = size_t{1} << 20;
constexpr size_t budgetPerSourceByte = 4;

constexpr std::string_view mergeTag = "tag:yaml.org,2002:merge";

bool isMergeKey(const yaml::Node& key) {
    return key.Kind == yaml::NodeKind::Scalar && key.Plain && key.Value == "<<" &&
           (key.Tag.empty() || key.Tag == mergeTag);
}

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
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[x.size()][y.size()];
}

void collectSchemas(const MappingSchema& s, std::vector<const MappingSchema*>& out) {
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

class walker {
  public:
    walker(ConfigKeys& out, size_t sourceBytes) : out_(out), budget_(fixedBudget + budgetPerSourceByte * sourceBytes) {}

    void Mapping(const yaml::Node& node, const MappingSchema& schema, const std::string& path) {
        std::unordered_set<std::string> given;
        std::vector<const yaml::Node*> merging;
        into(yaml::Deref(node), schema, path, given, merging);
    }

  private:
    bool spend(size_t units) {
        if (units > budget_) {
            budget_ = 0;
            return false;
        }
        budget_ -= units;
        return true;
    }

    // into adds the pairs of m to the mapping at path; given holds the keys
    // already set there, since a merged key never overrides one.
    void into(const yaml::Node& m, const MappingSchema& schema, const std::string& path,
              std::unordered_set<std::string>& given, std::vector<const yaml::Node*>& merging) {
        if (m.Kind != yaml::NodeKind::Mapping || !spend(1 + m.Children.size())) {
            return;
        }
        if (std::find(merging.begin(), merging.end(), &m) != merging.end()) {
            return;
        }
        merging.push_back(&m);
        std::vector<const yaml::Node*> sources;
        for (size_t i = 0; i + 1 < m.Children.size(); i += 2) {
            const yaml::Node& rawKey = *m.Children[i];
            const yaml::Node& value = yaml::Deref(*m.Children[i + 1]);
            if (isMergeKey(rawKey)) {
                if (value.Kind == yaml::NodeKind::Sequence) {
                    for (const yaml::Node* item : value.Children) {
                        sources.push_back(&yaml::Deref(*item));
                    }
                } else {
                    sources.push_back(&value);
                }
                continue;
            }
            const yaml::Node& key = yaml::Deref(rawKey);
            if (key.Kind != yaml::NodeKind::Scalar) {
                continue;
            }
            const KeySchema* known = find(schema, key.Value);
            if (known == nullptr) {
                if (reported_.insert(&key).second) {
                    out_.Unknown.push_back({path, key.Value, key.Line, &schema});
                }
                continue;
            }
            if (!given.insert(key.Value).second) {
                continue;
            }
            const std::string at = joined(path, key.Value);
            out_.Lines[at] = key.Line;
            if (known->Mapping != nullptr) {
                Mapping(value, *known->Mapping, at);
            } else if (value.Kind == yaml::NodeKind::Sequence && spend(value.Children.size())) {
                for (size_t j = 0; j < value.Children.size(); ++j) {
                    const std::string item = at + "." + std::to_string(j);
                    out_.Lines[item] = yaml::Deref(*value.Children[j]).Line;
                    if (known->Items != nullptr) {
                        Mapping(*value.Children[j], *known->Items, item);
                    }
                }
            }
        }
        for (const yaml::Node* source : sources) {
            into(*source, schema, path, given, merging);
        }
        merging.pop_back();
    }

    ConfigKeys& out_;
    size_t budget_;
    std::set<const yaml::Node*> reported_;
};

}  // namespace

const MappingSchema& ConfigSchema() { return rootSchema; }

size_t ConfigKeys::LineOf(const std::string& path) const {
    const auto at = Lines.find(path);
    return at == Lines.end() ? 0 : at->second;
}

ConfigKeys ReadConfigKeys(std::string_view text) {
    ConfigKeys out;
    Result<yaml::Document> doc = yaml::Parse(text);
    if (!doc || doc->Root == nullptr) {
        return out;
    }
    walker(out, doc->SourceBytes).Mapping(*doc->Root, rootSchema, "");
    return out;
}

std::string_view NearestKey(const MappingSchema& schema, std::string_view key) {
    std::string_view best;
    size_t bestDistance = 0;
    for (const KeySchema& k : schema.Keys) {
        const size_t d = editDistance(key, k.Key);
        if (best.empty() || d < bestDistance) {
            best = k.Key;
            bestDistance = d;
        }
    }
    // Letter case alone, or about one slip in three letters.
    const size_t allowed = std::max<size_t>(1, std::min(key.size(), best.size()) / 3);
    return bestDistance <= allowed ? best : std::string_view();
}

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
