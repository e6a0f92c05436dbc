/*
 * Decodes a zone's indexPage in either of its two forms, and checks texts that are shown on a
 * page.
 */
#include "conf/index-page.hpp"

#include <algorithm>

namespace conf {

IndexPageYaml decodeIndexPage(yaml::Decoder& d, const yaml::Node& n) {
    IndexPageYaml out;
    // Deref looks through to the node meant before its kind is judged. Anything but a mapping goes
    // to Bool, which also handles values of a wrong kind.
    if (yaml::Deref(n).Kind != yaml::NodeKind::Mapping) {
        out.Enabled = d.Bool(n);
        return out;
    }
    // The mapping's presence is enough, even with no keys in it.
    out.Enabled = true;
    for (const yaml::Pair& p : d.Mapping(n)) {
        if (p.Key == "title") {
            out.Title = decodeShownText(d, *p.Value, "title");
        } else if (p.Key == "intro") {
            out.Intro = decodeShownText(d, *p.Value, "intro");
        }
    }
    return out;
}

std::string decodeShownText(yaml::Decoder& d, const yaml::Node& n, std::string_view key) {
    const size_t before = d.ProblemCount();
    std::string text = d.Text(n);
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
    });
    if (d.ProblemCount() == before && control) {
        d.Problem(n, std::string(key) + " \"" + yaml::Decoder::Shown(text) +
                         "\" holds a control character other than a tab or a line break");
    }
    return text;
}

}  // namespace conf
