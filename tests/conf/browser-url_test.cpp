// browserURL values: what start-up refuses, at which line, and what it
// takes (with the warning velmora-check gives of it).
#include "conf/browser-url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/config-decode.hpp"

namespace {

using conftest::decoded;
using conftest::failure;

TEST(BrowserURL, StartUpRefusesAValueThatIsNoAbsoluteHttpURL) {
    struct refused {
        std::string value;  // as written in the file
        std::string problem;
    };
    const refused cases[] = {
        {R"("https://docs.example/{importPath}\r\nSet-Cookie: x=1")",
         R"(line 4: browserURL "https://docs.example/{importPath}\x0d\x0aSet-C..." holds a control character)"},
        {R"("https://docs.example/\t{importPath}")",
         R"(line 4: browserURL "https://docs.example/\x09{importPath}" holds a control character)"},
        {R"("https://docs.example/\x7f")",
         R"(line 4: browserURL "https://docs.example/\x7f" holds a control character)"},
        {R"("https://docs.example/a b")", R"(line 4: browserURL "https://docs.example/a b" holds a space)"},
        {"pkg.go.dev/{importPath}",
         R"(line 4: browserURL "pkg.go.dev/{importPath}" has no scheme, so browsers would be sent to a path on )"
         R"(this host: write "https://pkg.go.dev/{importPath}")"},
        {"//pkg.go.dev/{importPath}",
         R"(line 4: browserURL "//pkg.go.dev/{importPath}" has no scheme, so browsers would be sent to a path on )"
         R"(this host: write "https://pkg.go.dev/{importPath}")"},
        {"/docs/{importPath}",
         R"(line 4: browserURL "/docs/{importPath}" has no scheme, so browsers would be sent to a path on this )"
         R"(host: write an absolute URL such as "https://docs.example/docs/{importPath}")"},
        {"ftp://docs.example/{importPath}",
         R"(line 4: browserURL "ftp://docs.example/{importPath}" is not an http or https URL)"},
        {"javascript:alert(1)", R"x(line 4: browserURL "javascript:alert(1)" is not an http or https URL)x"},
        {"https:docs.example", R"(line 4: browserURL "https:docs.example" has no host after "https://")"},
        {"https:///{importPath}", R"(line 4: browserURL "https:///{importPath}" has no host after "https://")"},
        {"http://?q={importPath}", R"(line 4: browserURL "http://?q={importPath}" has no host after "http://")"},
    };
    for (const refused& c : cases) {
        const std::string text = "listen:\n  web: :0\nzones:\n  - browserURL: " + c.value + "\n";
        EXPECT_EQ(failure(text), c.problem) << c.value;
    }
}

TEST(BrowserURL, AcceptedValues) {
    const std::string accepted[] = {
        "https://pkg.go.dev/{importPath}",
        "HTTPS://Docs.Example:8443/search?q={importPath}&x=1#top",
        "http://docs.example",
        "https://docs.example/{importpath}",  // taken, and sent literally: velmora-check warns
        "https://docs.example/ü/{importPath}",
    };
    for (const std::string& url : accepted) {
        const auto cfg = decoded("zones:\n  - browserURL: \"" + url + "\"\n");
        ASSERT_EQ(cfg.Zones.size(), 1u);
        EXPECT_EQ(cfg.Zones[0].BrowserURL, url);
        EXPECT_EQ(conf::CheckBrowserURL(url).Refusal, "") << url;
    }
    // An empty or null value sends nobody anywhere.
    EXPECT_EQ(decoded("zones: [{browserURL: ''}, {browserURL: ~}]\n").Zones.size(), 2u);
}

TEST(BrowserURL, WarnsOfAPlaceholderInAnotherCase) {
    const struct {
        std::string url, warning;
    } cases[] = {
        {"https://docs.example/{importPath}", ""},
        {"https://docs.example/", ""},
        {"https://docs.example/{importpath}",
         "\"{importpath}\" is sent as it stands: the placeholder is written {importPath}"},
        {"https://docs.example/{importPath}/{ImportPath}",
         "\"{ImportPath}\" is sent as it stands: the placeholder is written {importPath}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conf::CheckBrowserURL(c.url).Warning, c.warning) << c.url;
    }
}

}  // namespace
