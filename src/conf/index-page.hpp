#pragma once

#include <string>

#include "platform/yaml/decoder.hpp"

namespace conf {

// IndexPageYaml is a zone's `indexPage`: true, or a mapping that turns it
// on with a title and an introduction of its own.
struct IndexPageYaml {
    bool Enabled = false;
    std::string Title;  // `title`: the page's own when empty
    std::string Intro;  // `intro`: a paragraph under the heading
};

// decodeIndexPage reads `indexPage` written as a boolean or as a mapping.
IndexPageYaml decodeIndexPage(yaml::Decoder& d, const yaml::Node& n);

// decodeShownText reads a text shown on a page as it stands (a title, an
// introduction, a module's description): a control character other than a
// tab or a line break, which no valid page holds, is a problem at its line.
std::string decodeShownText(yaml::Decoder& d, const yaml::Node& n, std::string_view key);

}  // namespace conf
