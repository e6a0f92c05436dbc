#include "conf/config.hpp"

#include "conf/browser-url.hpp"
#include "conf/module-decoder.hpp"
#include "platform/yaml/decoder.hpp"
#include "platform/yaml/parse.hpp"

namespace conf {

namespace {

// Each record is filled key by key; keys outside the schema fall through
// the comparisons and are skipped without looking at their values.

CacheSettingsYaml decodeCacheSettings(yaml::Decoder& d, const yaml::Node& n) {
    CacheSettingsYaml out;
    for (const yaml::Pair& p : d.Mapping(n)) {
        if (p.Key == "maxAge") {
            out.MaxAge = d.Unsigned(*p.Value);
        } else if (p.Key == "notModifiedUsingLastModified") {
            out.NotModifiedResponseUsingLastModified = d.Bool(*p.Value);
        } else if (p.Key == "notModifiedUsingETags") {
            out.NotModifiedResponseUsingETags = d.Bool(*p.Value);
        }
    }
    return out;
}

ZoneYaml decodeZone(yaml::Decoder& d, const yaml::Node& n) {
    ZoneYaml out;
    for (const yaml::Pair& p : d.Mapping(n)) {
        const yaml::Node& v = *p.Value;
        if (p.Key == "name") {
            out.Name = d.Text(v);
        } else if (p.Key == "domains") {
            for (const yaml::Node* item : d.Sequence(v)) {
                out.Domains.push_back(d.Text(*item));
            }
        } else if (p.Key == "cssURL") {
            out.CssURL = d.Text(v);
        } else if (p.Key == "havePageContents") {
            out.HavePageContents = d.Bool(v);
        } else if (p.Key == "basePath") {
            out.BasePath = d.Text(v);
        } else if (p.Key == "usernameProvided") {
            out.UsernameProvided = d.Bool(v);
        } else if (p.Key == "username") {
            out.Username = d.Text(v);
        } else if (p.Key == "basePrefixURL") {
            out.BasePrefixURL = d.Text(v);
        } else if (p.Key == "suffixDirectoryURL") {
            out.SuffixDirectoryURL = d.Text(v);
        } else if (p.Key == "suffixFileURL") {
            out.SuffixFileURL = d.Text(v);
        } else if (p.Key == "rangeSupported") {
            out.RangeSupported = d.Bool(v);
        } else if (p.Key == "pathLengthLimit") {
            out.PathLengthLimit = d.Unsigned(v);
        } else if (p.Key == "cacheSettings") {
            out.CacheSettings = decodeCacheSettings(d, v);
        } else if (p.Key == "modules") {
            out.Modules = decodeModules(d, v);
        } else if (p.Key == "modulesOnly") {
            out.ModulesOnly = d.Bool(v);
        } else if (p.Key == "browserURL") {
            out.BrowserURL = decodeBrowserURL(d, v);
        } else if (p.Key == "indexPage") {
            out.IndexPage = decodeIndexPage(d, v);
        }
    }
    return out;
}

ListenYaml decodeListen(yaml::Decoder& d, const yaml::Node& n) {
    ListenYaml out;
    for (const yaml::Pair& p : d.Mapping(n)) {
        if (p.Key == "web") {
            out.Web = d.Text(*p.Value);
        } else if (p.Key == "readTimeout") {
            out.ReadTimeout = d.Duration(*p.Value);
        } else if (p.Key == "writeTimeout") {
            out.WriteTimeout = d.Duration(*p.Value);
        } else if (p.Key == "identify") {
            out.Identify = d.Bool(*p.Value);
        }
    }
    return out;
}

ConfigYaml decodeDocument(yaml::Decoder& d, const yaml::Document& doc) {
    ConfigYaml out;
    for (const yaml::Pair& p : d.Mapping(*doc.Root)) {
        if (p.Key == "listen") {
            out.Listen = decodeListen(d, *p.Value);
        } else if (p.Key == "zones") {
            for (const yaml::Node* item : d.Sequence(*p.Value)) {
                out.Zones.push_back(decodeZone(d, *item));
            }
        }
    }
    return out;
}

}  // namespace

Result<ConfigYaml> DecodeConfig(std::string_view fileBytes) {
    Result<yaml::Document> doc = yaml::Parse(fileBytes);
    if (!doc) {
        return std::unexpected(doc.error());
    }
    yaml::Decoder d(*doc);
    ConfigYaml out = decodeDocument(d, *doc);
    if (Result<void> done = d.Finish(); !done) {
        return std::unexpected(done.error());
    }
    return out;
}

std::vector<yaml::Problem> ConfigProblems(std::string_view fileBytes) {
    std::expected<yaml::Document, yaml::Problem> doc = yaml::ReadDocument(fileBytes);
    if (!doc) {
        return {std::move(doc.error())};
    }
    yaml::Decoder d(*doc);
    (void)decodeDocument(d, *doc);
    return {d.Problems().begin(), d.Problems().end()};
}

Result<ConfigYaml> DecodeConfigFile(ConfigFile& file) {
    Result<std::string> bytes = file.ReadAll();
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return DecodeConfig(*bytes);
}

Result<ConfigYaml> DecodeConfigFile(const std::string& path) {
    Result<ConfigFile> file = OpenConfigFile(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return DecodeConfigFile(*file);
}

}  // namespace conf
