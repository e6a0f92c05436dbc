// velmora-check's walk of the configuration's keys (ReadConfigKeys), on
// any bytes as a configuration file.
//
// Properties (hangs, deep recursion and memory blow-ups, such as alias
// bombs and long merge chains, are caught by libFuzzer's limits and the
// sanitizers):
// - it is deterministic;
// - every line it gives lies inside the text;
// - on a text the server decodes, it finds exactly the records the server
//   keeps: one "zones.N" per zone, and per zone one item per domain and per
//   module; and a zone setting it finds no line for holds its zero value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/velmora-check/config-keys.hpp"
#include "conf/config.hpp"
#include "fuzz-support.hpp"

namespace {

// maxLines bounds the lines of text from above: libyaml breaks lines at
// LF, CR (CR LF counting once) and at NEL, LS and PS.
size_t maxLines(std::string_view text) {
    size_t breaks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string_view at = text.substr(i);
        breaks += at[0] == '\n' || at[0] == '\r' || at.starts_with("\xC2\x85") || at.starts_with("\xE2\x80\xA8") ||
                          at.starts_with("\xE2\x80\xA9")
                      ? 1
                      : 0;
    }
    return breaks + 1;
}

// detailOf is what a broken property reports; made only then.
std::string detailOf(std::string_view text, const check::ConfigKeys& k) {
    std::string out = "text " + fuzz::Quoted(text) + "\nkeys ";
    for (const auto& [path, line] : k.Lines) {
        out += path + "@" + std::to_string(line) + " ";
    }
    for (const check::UnknownKey& u : k.Unknown) {
        out += "?" + u.Where + "." + u.Key + "@" + std::to_string(u.Line) + " ";
    }
    return out;
}

bool same(const check::ConfigKeys& a, const check::ConfigKeys& b) {
    if (a.Lines != b.Lines || a.Unknown.size() != b.Unknown.size()) {
        return false;
    }
    for (size_t i = 0; i < a.Unknown.size(); ++i) {
        if (a.Unknown[i].Where != b.Unknown[i].Where || a.Unknown[i].Key != b.Unknown[i].Key ||
            a.Unknown[i].Line != b.Unknown[i].Line || a.Unknown[i].In != b.Unknown[i].In) {
            return false;
        }
    }
    return true;
}

// checkItems: "at.0" ... "at.(count-1)" are found, "at.count" is not.
void checkItems(std::string_view text, const check::ConfigKeys& k, const std::string& at, size_t count) {
    for (size_t i = 0; i <= count; ++i) {
        const bool found = k.LineOf(at + "." + std::to_string(i)) != 0;
        FUZZ_CHECK(found == (i < count), at + " has " + std::to_string(count) + " items; item " + std::to_string(i) +
                                             (found ? " found" : " missing") + "\n" + detailOf(text, k));
    }
}

void checkAgainstDecoder(std::string_view text, const check::ConfigKeys& k, const conf::ConfigYaml& c) {
    checkItems(text, k, "zones", c.Zones.size());
    for (size_t i = 0; i < c.Zones.size(); ++i) {
        const conf::ZoneYaml& z = c.Zones[i];
        const std::string at = "zones." + std::to_string(i);
        checkItems(text, k, at + ".domains", z.Domains.size());
        checkItems(text, k, at + ".modules", z.Modules.size());
        for (const auto& [key, empty] : {std::pair<std::string_view, bool>{"name", z.Name.empty()},
                                         {"basePath", z.BasePath.empty()},
                                         {"basePrefixURL", z.BasePrefixURL.empty()},
                                         {"havePageContents", !z.HavePageContents},
                                         {"pathLengthLimit", z.PathLengthLimit == 0}}) {
            FUZZ_CHECK(k.LineOf(at + "." + std::string(key)) != 0 || empty,
                       at + "." + std::string(key) + " is set but has no line\n" + detailOf(text, k));
        }
    }
    FUZZ_CHECK(k.LineOf("listen.web") != 0 || c.Listen.Web.empty(),
               "listen.web is set but has no line\n" + detailOf(text, k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty view may carry a null pointer, which must read as no text.
    const std::string_view text =
        size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
    const check::ConfigKeys keys = check::ReadConfigKeys(text);
    FUZZ_CHECK(same(keys, check::ReadConfigKeys(text)), "a second walk differs\n" + detailOf(text, keys));
    const size_t lines = maxLines(text);
    for (const auto& [path, line] : keys.Lines) {
        FUZZ_CHECK(line >= 1 && line <= lines, path + " at line " + std::to_string(line) + "\n" + detailOf(text, keys));
    }
    for (const check::UnknownKey& u : keys.Unknown) {
        FUZZ_CHECK(u.Line >= 1 && u.Line <= lines && u.In != nullptr,
                   u.Key + " at line " + std::to_string(u.Line) + "\n" + detailOf(text, keys));
    }
    if (const Result<conf::ConfigYaml> config = conf::DecodeConfig(text)) {
        checkAgainstDecoder(text, keys, *config);
    }
    return 0;
}
