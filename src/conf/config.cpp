/*
 * Turns the text of the configuration file into a ConfigYaml. One function per mapping walks its
 * pairs, and all of them share a yaml::Decoder that gathers problems, so a bad value does not end
 * the walk and later ones are still found. DecodeConfig and ConfigProblems both run
 * decodeDocument; the first returns the configuration or an error, the second only the problems.
 * The DecodeConfigFile overloads put opening and reading in front of DecodeConfig.
 */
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
    // A key that is absent leaves its field at the default set in the struct: a maxAge of 0 and
    // both switches off.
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

// Nested settings go to decoders of their own with the same d, so their problems join the zone's
// in one list. What is returned may be partly filled; whether it can be used is known only from d.
ZoneYaml decodeZone(yaml::Decoder& d, const yaml::Node& n) {
    ZoneYaml out;
    for (const yaml::Pair& p : d.Mapping(n)) {
        const yaml::Node& v = *p.Value;
        if (p.Key == "name") {
            out.Name = d.Text(v);
        } else if (p.Key == "domains") {
            for (const yaml::Node* item : d.Sequence(v)) {
                // An item that is not readable text still takes a place here; the problem noted in
                // d is what makes the decoding fail.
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

AccessLogFormat decodeAccessLogFormat(yaml::Decoder& d, const yaml::Node& n) {
    const size_t before = d.ProblemCount();
    const std::string text = d.Text(n);
    if (text == "combined") {
        return AccessLogFormat::Combined;
    }
    // Empty text means json. The comparison is case-sensitive, so "Combined" is a problem. The
    // count is compared so that a value Text has already reported is not reported twice.
    if (!text.empty() && text != "json" && d.ProblemCount() == before) {
        d.Problem(n, "accessLogFormat must be json or combined: " + yaml::Decoder::Shown(text));
    }
    // Also returned after a problem, merely to have a value.
    return AccessLogFormat::Json;
}

ListenYaml decodeListen(yaml::Decoder& d, const yaml::Node& n) {
    ListenYaml out;
    for (const yaml::Pair& p : d.Mapping(n)) {
        if (p.Key == "web") {
            out.Web = d.Text(*p.Value);
        } else if (p.Key == "readTimeout") {
            // Both timeouts are kept as written, zero and negative ones included; the floor of one
            // second is applied by GetReadTimeout and GetWriteTimeout, which users of the settings
            // must call.
            out.ReadTimeout = d.Duration(*p.Value);
        } else if (p.Key == "writeTimeout") {
            out.WriteTimeout = d.Duration(*p.Value);
        } else if (p.Key == "identify") {
            out.Identify = d.Bool(*p.Value);
        } else if (p.Key == "accessLog") {
            out.AccessLog = d.Text(*p.Value);
        } else if (p.Key == "accessLogFormat") {
            out.Format = decodeAccessLogFormat(d, *p.Value);
        } else if (p.Key == "shutdownGrace") {
            out.ShutdownGrace = d.Duration(*p.Value);
        }
    }
    return out;
}

MetricsYaml decodeMetrics(yaml::Decoder& d, const yaml::Node& n) {
    MetricsYaml out;
    for (const yaml::Pair& p : d.Mapping(n)) {
        if (p.Key == "listen") {
            out.Listen = d.Text(*p.Value);
        }
    }
    return out;
}

// The listener for metrics must be a port of its own: sharing the public
// one (both listen with SO_REUSEPORT) would hand public clients the
// metrics and probes, and scrapes the pages.
void checkMetricsPort(yaml::Decoder& d, const yaml::Node& at, const ConfigYaml& c) {
    // The last colon is the one that counts, so "[::1]:9090" gives "9090". Without a colon, rfind
    // gives npos, and adding 1 wraps to 0: the whole text is then taken as the port.
    auto portOf = [](std::string_view addr) { return addr.substr(addr.rfind(':') + 1); };
    const std::string_view port = portOf(c.Metrics.Listen);
    if (!c.Metrics.Listen.empty() && port == portOf(c.Listen.Web) && !port.empty() && port != "0") {
        d.Problem(at,
                  "metrics.listen must not share the port of listen.web: " + yaml::Decoder::Shown(c.Metrics.Listen));
    }
}

ConfigYaml decodeDocument(yaml::Decoder& d, const yaml::Document& doc) {
    ConfigYaml out;
    // Remembered so that a clash of ports can be reported at the metrics mapping once the loop is
    // over.
    const yaml::Node* metrics = nullptr;
    for (const yaml::Pair& p : d.Mapping(*doc.Root)) {
        if (p.Key == "listen") {
            out.Listen = decodeListen(d, *p.Value);
        } else if (p.Key == "zones") {
            for (const yaml::Node* item : d.Sequence(*p.Value)) {
                out.Zones.push_back(decodeZone(d, *item));
            }
        } else if (p.Key == "metrics") {
            out.Metrics = decodeMetrics(d, *p.Value);
            metrics = p.Value;
        }
    }
    // This has to wait until the whole root is read: `metrics` may stand before `listen` in the
    // file, and listen.web would still be empty then.
    if (metrics != nullptr) {
        checkMetricsPort(d, *metrics, out);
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
    // Decoding gives a ConfigYaml even when values were bad, so Finish must be asked before it is
    // handed out; on a problem the partial result is dropped.
    if (Result<void> done = d.Finish(); !done) {
        return std::unexpected(done.error());
    }
    return out;
}

std::vector<yaml::Problem> ConfigProblems(std::string_view fileBytes) {
    std::expected<yaml::Document, yaml::Problem> doc = yaml::ReadDocument(fileBytes);
    if (!doc) {
        // A syntax problem leaves no document to walk, so it is the only entry.
        return {std::move(doc.error())};
    }
    yaml::Decoder d(*doc);
    (void)decodeDocument(d, *doc);
    // Copied into a vector of its own, since d ends with this call.
    return {d.Problems().begin(), d.Problems().end()};
}

// Reading starts at the file's current position, so an opened file can be decoded only once: a
// second call would find no text left.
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
