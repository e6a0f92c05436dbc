// The configuration reference cannot drift from the server: the "Keys"
// table of docs/configuration.md names exactly the keys the checker's
// schema holds (the keys the decoder reads), and velmora(8) describes each.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cmd/velmora-check/config-keys.hpp"

namespace {

std::string readSourceFile(const std::string& relative) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in.good()) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// schemaKeys gives every key as the table writes it: dotted, with "[]"
// after a key whose value is a list of mappings ("zones[].modules[].vcs").
void schemaKeys(const check::MappingSchema& schema, const std::string& prefix, std::set<std::string>& out) {
    for (const check::KeySchema& key : schema.Keys) {
        const std::string path = prefix + std::string(key.Key);
        out.insert(path);
        if (key.Mapping != nullptr) {
            schemaKeys(*key.Mapping, path + ".", out);
        }
        if (key.Items != nullptr) {
            schemaKeys(*key.Items, path + "[].", out);
        }
    }
}

// documentedKeys gives the first cell of every row of the "## Keys"
// section's tables, a key in backticks.
std::set<std::string> documentedKeys(const std::string& markdown) {
    static const std::regex row(R"(^\| `([^`]+)` \|)");
    std::set<std::string> out;
    std::istringstream lines(markdown);
    bool inKeys = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) {
            inKeys = line == "## Keys";
            continue;
        }
        std::smatch m;
        if (inKeys && std::regex_search(line, m, row)) {
            out.insert(m[1]);
        }
    }
    return out;
}

// lastSegment is the key's own name, as velmora(8) writes it ("maxAge"
// of "zones[].cacheSettings.maxAge" is written cacheSettings.maxAge).
std::string lastSegment(const std::string& key) {
    const size_t dot = key.rfind('.');
    return dot == std::string::npos ? key : key.substr(dot + 1);
}

std::string listed(const std::set<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) {
        out += " " + key;
    }
    return out;
}

TEST(ConfigKeysDocs, TheReferenceNamesExactlyTheKeysTheServerReads) {
    std::set<std::string> known;
    schemaKeys(check::ConfigSchema(), "", known);
    const std::set<std::string> documented = documentedKeys(readSourceFile("docs/configuration.md"));
    ASSERT_FALSE(documented.empty()) << "docs/configuration.md has no \"## Keys\" table";

    std::set<std::string> undocumented;
    std::set<std::string> unknown;
    for (const std::string& key : known) {
        if (!documented.contains(key)) {
            undocumented.insert(key);
        }
    }
    for (const std::string& key : documented) {
        if (!known.contains(key)) {
            unknown.insert(key);
        }
    }
    EXPECT_TRUE(undocumented.empty()) << "keys the server reads, missing from docs/configuration.md:"
                                      << listed(undocumented);
    EXPECT_TRUE(unknown.empty()) << "keys in docs/configuration.md the server does not read:" << listed(unknown);
}

TEST(ConfigKeysDocs, TheManualPageDescribesEveryDocumentedKey) {
    const std::string manual = readSourceFile("man/velmora.8");
    std::set<std::string> missing;
    for (const std::string& key : documentedKeys(readSourceFile("docs/configuration.md"))) {
        const std::regex described("^\\.BR? ([A-Za-z]+\\.)*" + lastSegment(key) + "([. ]|$)", std::regex::multiline);
        if (!std::regex_search(manual, described)) {
            missing.insert(key);
        }
    }
    EXPECT_TRUE(missing.empty()) << "keys of docs/configuration.md that man/velmora.8 does not describe:"
                                 << listed(missing);
}

}  // namespace
