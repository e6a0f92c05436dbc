/*
 * Finds settings that the server accepts but that will not work as written. WarnOfConfiguration
 * reads the key positions from the text once, then runs each check on the decoded values. A Place
 * ties the two together: its label names the setting for the reader, and its dotted path finds the
 * line. The checks add to Warnings only, so none of them changes the exit status. Where they can,
 * they build the corrected value step by step while collecting the faults.
 */
#include "cmd/velmora-check/warnings.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "cmd/velmora-check/module-report.hpp"
#include "conf/start-up-messages.hpp"
#include "platform/base/ascii.hpp"
#include "platform/duration/format-duration.hpp"
#include "platform/http/host-port.hpp"
#include "web/web.hpp"

namespace check {

namespace {

using namespace std::chrono_literals;

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// serverHostName is the name a host route is made of, as web::New makes it;
// the warnings call it "lower-cased".
std::string serverHostName(std::string_view domain) { return web::LowerCaseDomain(domain); }

// Looks at ASCII letters only, wherever they stand in s.
bool hasUpper(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool hasSpace(std::string_view s) { return s.find_first_of(" \t\r\n\f\v") != std::string_view::npos; }

// A text of nothing but white space gives an empty string.
std::string trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(first, last - first + 1));
}

// schemeEnd is the length of a leading "scheme://", or 0.
size_t schemeEnd(std::string_view s) {
    const size_t sep = s.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return 0;
    }
    for (char c : s.substr(0, sep)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.')) {
            return 0;
        }
    }
    return sep + 3;
}

// hostPart is a domain or basePath up to its first slash, without a port.
std::string_view hostPart(std::string_view s) {
    s = s.substr(0, s.find('/'));
    // An IPv6 address in brackets holds colons of its own, so it ends at the bracket: [::1]:8080
    // gives [::1]. Without a closing bracket the text is kept whole.
    if (s.starts_with('[')) {
        const size_t close = s.find(']');
        return close == std::string_view::npos ? s : s.substr(0, close + 1);
    }
    return s.substr(0, s.find(':'));
}

// listed joins names as "a", "a and b" or "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// Zones are counted from 1 for the reader, though index counts from 0. The index must be within
// config.Zones.
std::string zoneLabel(const conf::ConfigYaml& config, size_t index) {
    std::string label = "zone " + std::to_string(index + 1);
    if (!config.Zones[index].Name.empty()) {
        label += " " + quoted(config.Zones[index].Name);
    }
    return label;
}

// placeOfPath names a mapping from its dotted path: "zones.0.cacheSettings"
// is zone 1's cacheSettings.
std::string placeOfPath(const conf::ConfigYaml& config, std::string_view path) {
    if (path.empty()) {
        return "top level";
    }
    std::string label;
    std::string_view rest = path;
    if (rest.starts_with("zones.")) {
        rest.remove_prefix(6);
        const size_t dot = rest.find('.');
        size_t index = 0;
        // For zones.0.cacheSettings only the "0" before the dot is read. If that is no number,
        // index stays 0.
        std::from_chars(rest.data(), rest.data() + rest.substr(0, dot).size(), index);
        // The position comes from the text and the zones from the decoded configuration, so an
        // index past the end gets a label without a name instead of reading outside the list.
        label = index < config.Zones.size() ? zoneLabel(config, index) : "zone " + std::to_string(index + 1);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (!rest.empty()) {
            label += ", ";
        }
    }
    // A path outside the zones, such as listen, is its own label, as label is still empty here.
    return label + std::string(rest);
}

std::string effective(std::chrono::nanoseconds d) { return duration::FormatDuration(d); }

}  // namespace

// A root mapping has an empty path, and its keys are looked up without a leading dot. Elsewhere
// "zones.0" and "basePath" give zones.0.basePath.
size_t Place::LineOf(std::string_view key) const {
    return Keys.LineOf(Path.empty() ? std::string(key) : Path + "." + std::string(key));
}

std::string Place::At(size_t line) const { return line == 0 ? Label : Label + ", line " + std::to_string(line); }

// The label counts from 1 and the path from 0: index 0 gives "zone 1" and zones.0. The path must
// keep this form to match the entries of ConfigKeys.
Place ZonePlace(const conf::ConfigYaml& config, size_t index, const ConfigKeys& keys) {
    return Place{zoneLabel(config, index), "zones." + std::to_string(index), keys};
}

// Gives one explanation for each unknown key, the most specific first: a likely misspelling, then
// a key that belongs to another kind of mapping, and last the list of keys known here. Each entry
// must have In set, since it is used without a check.
void WarnUnknownKeys(const conf::ConfigYaml& config, const ConfigKeys& keys, Report& report) {
    for (const UnknownKey& u : keys.Unknown) {
        std::string text =
            placeOfPath(config, u.Where) + ", line " + std::to_string(u.Line) + ": unknown key " + quoted(u.Key);
        std::string detail = "the server ignores it together with its value";
        if (const std::string_view nearest = NearestKey(*u.In, u.Key); !nearest.empty()) {
            text += ", did you mean " + std::string(nearest) + "?";
        } else if (const std::string_view owner = OwnerOf(*u.In, u.Key); !owner.empty()) {
            text += ": " + u.Key + " belongs in " + std::string(owner);
        } else {
            detail += "; the keys of " + std::string(u.In->Name) + " are ";
            for (size_t i = 0; i < u.In->Keys.size(); ++i) {
                detail += (i == 0 ? "" : ", ") + std::string(u.In->Keys[i].Key);
            }
        }
        report.Warnings.push_back({std::move(text), std::move(detail)});
    }
}

void WarnTimeouts(const conf::ListenYaml& listen, const Place& place, Report& report) {
    struct timeout {
        std::string_view Key;
        std::chrono::nanoseconds Configured, Effective;
        std::string_view Why;
    };
    const timeout timeouts[] = {
        {"readTimeout", listen.ReadTimeout, listen.GetReadTimeout(),
         "it also bounds the wait for the next request on an idle keep-alive connection, and a proxy in front "
         "keeps its idle connections to the server longer than that (the shipped nginx site 20s): it then sends "
         "requests on connections the server is closing. Set it above the proxy's idle time, such as 30s"},
        {"writeTimeout", listen.WriteTimeout, listen.GetWriteTimeout(),
         "a response not written by then is cut off, to a slow client or a busy proxy in front, which keeps idle "
         "connections longer than that. Set it such as 30s"},
    };
    for (const timeout& t : timeouts) {
        // Tests the configured value, as the effective one has already been raised. Exactly one
        // second passes without a warning.
        if (t.Configured >= 1s) {
            continue;
        }
        const size_t line = place.LineOf(t.Key);
        // The line tells a missing key from a low value: with no line the text says "is not set",
        // otherwise it quotes the value from the file.
        const std::string what = line == 0
                                     ? std::string(t.Key) + " is not set"
                                     : std::string(t.Key) + " " + effective(t.Configured) + " is below one second";
        report.Warnings.push_back(
            {place.At(line) + ": " + what + ": the server uses " + effective(t.Effective), std::string(t.Why)});
    }
}

// Compares the port with the system's limit instead of trying to bind it, because this check may
// hold rights that the service does not have. With a limit of 1024, port 80 is warned of and 8080
// is not.
void WarnPrivilegedPort(const conf::ListenYaml& listen, const Place& place, const BindRights& rights, Report& report) {
    auto split = http::SplitHostPort(listen.Web);
    if (!split) {
        return;
    }
    unsigned port = 0;
    const std::string& digits = split->Port;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The port must be a number to its last digit, so a name such as http is passed over. Port 0
    // asks the system for a free port and cannot be a privileged one.
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535 ||
        port >= rights.UnprivilegedPortStart) {
        return;
    }
    const std::string start = std::to_string(rights.UnprivilegedPortStart);
    std::string detail = rights.CheckMayBindAny
                             ? "this check may bind it (it runs as root or with CAP_NET_BIND_SERVICE), but the "
                               "shipped service unit runs the server as a dynamic user without capabilities, "
                               "which may not"
                             : "neither this check's user nor the shipped service unit's dynamic user, both "
                               "without CAP_NET_BIND_SERVICE, may bind it";
    detail += ": the service would stop with \"" + std::string(conf::HostingFailure) +
              ": listen tcp ...: bind: permission denied\". Listen on a port from " + start +
              " up (nginx in front takes 80 and 443)";
    report.Warnings.push_back({place.At(place.LineOf("web")) + ": web " + quoted(listen.Web) + ": port " +
                                   std::to_string(port) + " is below " + start +
                                   " (net.ipv4.ip_unprivileged_port_start)",
                               std::move(detail)});
}

void WarnBasePath(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    const std::string_view b = zone.BasePath;
    if (b.empty()) {
        return;
    }
    std::vector<std::string> faults;
    const size_t scheme = schemeEnd(b);
    if (scheme != 0) {
        faults.push_back("a scheme");
    }
    // Spaces at the ends hide the check for spaces inside, so only one of the two faults is
    // listed.
    if (b != trimmed(b)) {
        faults.push_back("spaces at its ends");
    } else if (hasSpace(b)) {
        faults.push_back("spaces");
    }
    std::string fixed = trimmed(b.substr(scheme));
    if (fixed.starts_with('/') || fixed.ends_with('/')) {
        faults.push_back("slashes at its ends");
    }
    while (fixed.starts_with('/')) {
        fixed.erase(0, 1);
    }
    while (fixed.ends_with('/')) {
        fixed.pop_back();
    }
    // Dots come after the slashes, since a slash may hide one: go.example.org./ first loses its
    // slash and then its dot.
    if (fixed.ends_with('.')) {
        faults.push_back("a dot at its end");
    }
    while (fixed.ends_with('.')) {
        fixed.pop_back();
    }
    // The go command takes upper case in an import path's later elements,
    // never in its first, the host name.
    const size_t hostEnd = std::min(fixed.find('/'), fixed.size());
    if (hasUpper(std::string_view(fixed).substr(0, hostEnd))) {
        faults.push_back("upper case in its host name");
        fixed = ascii::ToLower(fixed.substr(0, hostEnd)) + fixed.substr(hostEnd);
    }
    if (faults.empty()) {
        return;
    }
    std::string detail =
        "the go command compares the go-import prefix with the import path it asked for, "
        "exactly, so every answer fails";
    // A value made of slashes alone leaves nothing to propose, so the detail then ends without
    // advice.
    if (!fixed.empty()) {
        detail += "; write basePath: " + fixed;
    }
    report.Warnings.push_back(
        {place.At(place.LineOf("basePath")) + ": basePath " + quoted(b) + " holds " + listed(faults),
         std::move(detail)});
}

void WarnDomains(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    for (size_t i = 0; i < zone.Domains.size(); ++i) {
        const std::string_view d = zone.Domains[i];
        std::vector<std::string> faults;
        const size_t scheme = schemeEnd(d);
        if (scheme != 0) {
            faults.push_back("a scheme");
        }
        // The path is cut off before the dot is looked for, so in go.example.org./x the dot counts
        // as being at the end of the host.
        std::string fixed = trimmed(d.substr(scheme));
        if (fixed.find('/') != std::string::npos) {
            faults.push_back("a path");
            fixed = fixed.substr(0, fixed.find('/'));
        }
        if (hasSpace(d)) {
            faults.push_back("spaces");
        }
        if (hostPart(fixed).ends_with('.')) {
            faults.push_back("a dot at its end");
            // The dots may stand before a port, so they are erased from the middle:
            // go.example.org.:8080 becomes go.example.org:8080.
            const size_t host = hostPart(fixed).size();
            size_t dots = host;
            while (dots > 0 && fixed[dots - 1] == '.') {
                --dots;
            }
            fixed.erase(dots, host - dots);
        }
        // Comparing with the server's own conversion reports just those names that it would
        // change.
        if (serverHostName(d) != d) {
            faults.push_back("upper case");
        }
        if (faults.empty()) {
            continue;
        }
        fixed = serverHostName(fixed);
        // Made from the domain as written, not from the corrected one, because the message has to
        // show what the server compares with.
        const std::string compared = serverHostName(d);
        // Upper case alone is the milder fault: the name still matches a request whose host is in
        // lower case. Any other fault gets the stronger message.
        const bool caseOnly = faults.size() == 1 && faults[0] == "upper case";
        std::string detail;
        if (caseOnly) {
            detail = "the server lower-cases it and answers requests whose host is " + quoted(compared) +
                     "; it compares the request's host as sent, so a request for " + quoted(d) +
                     " gets 404 \"Domain Not Allowed\" unless a proxy in front lower-cases it. Write it as " + compared;
        } else {
            detail = "the server compares the request's host with " + quoted(compared) +
                     " (lower-cased), which no request of the go command has as its host";
            if (!fixed.empty()) {
                detail += "; write " + fixed;
            }
        }
        // Points at the list item when its line is known, else at the domains key.
        const size_t line = place.Keys.LineOf(place.Path + ".domains." + std::to_string(i));
        report.Warnings.push_back({place.At(line != 0 ? line : place.LineOf("domains")) + ": domain " + quoted(d) +
                                       " holds " + listed(faults),
                                   std::move(detail)});
    }
}

void WarnSharedBasePath(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    // hostPart returns a view into the temporary string made by trimmed, so the result must become
    // a string of its own within this one statement.
    const std::string base = serverHostName(hostPart(trimmed(zone.BasePath)));
    if (base.empty()) {
        return;
    }
    bool matched = false;
    std::vector<std::string> others;
    for (const std::string& d : zone.Domains) {
        // A name that can never be a host is WarnDomains' to report.
        if (schemeEnd(d) != 0 || d.find('/') != std::string::npos || hasSpace(d) || hostPart(d).ends_with('.')) {
            continue;
        }
        // Ports are dropped and each other host is kept once, so a host listed with two ports does
        // not count twice. With basePath go.example.org/x and the domains go.example.org and
        // git.example.org:8080, matched is true and others holds git.example.org, which makes two
        // hosts.
        const std::string host = serverHostName(hostPart(d));
        if (host == base) {
            matched = true;
        } else if (!host.empty() && std::find(others.begin(), others.end(), host) == others.end()) {
            others.push_back(host);
        }
    }
    // A basePath that is none of the zone's hosts may be meant for a proxy
    // that renames the host; only a basePath that picks one host out of
    // several is plainly wrong for the rest.
    if (!matched || others.empty()) {
        return;
    }
    // The list of others is not empty here, so its first entry can serve as the example in the
    // detail.
    report.Warnings.push_back(
        {place.At(place.LineOf("basePath")) + ": basePath " + quoted(zone.BasePath) + " is only one of the zone's " +
             std::to_string(others.size() + 1) + " hosts; " + listed(others) + (others.size() == 1 ? " gets" : " get") +
             " the wrong go-import prefix",
         "the domains of a zone share its basePath: a request on " + others[0] + " gets the prefix " + zone.BasePath +
             "/..., which does not match the import path " + others[0] +
             "/... the go command asked for. Give each host a zone of its own with its own basePath"});
}

void WarnUnusedUsername(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    // Both settings must be present for a conflict. A username without usernameProvided is in use,
    // and an empty one has nothing to report.
    if (!zone.UsernameProvided || zone.Username.empty()) {
        return;
    }
    const size_t provided = place.LineOf("usernameProvided");
    report.Warnings.push_back(
        {place.At(place.LineOf("username")) + ": username " + quoted(zone.Username) + " is unused",
         "usernameProvided is true" + (provided == 0 ? std::string() : " (line " + std::to_string(provided) + ")") +
             ": the owner comes from each request path (/owner/repo), and the server leaves username out of the "
             "repository URLs"});
}

// Serves both a zone's basePrefixURL and, through WarnModules, a module's repository, so key must
// be the name as written in the file for the line to be found. The two checks are independent:
// git.example.org/me/ gets a warning for the missing scheme and another for the slash.
void WarnRepositoryURL(const Place& place, std::string_view key, std::string_view url, Report& report) {
    if (url.empty()) {
        return;
    }
    const std::string at = place.At(place.LineOf(key)) + ": " + std::string(key) + " " + quoted(url);
    if (schemeEnd(url) == 0) {
        std::string_view bare = url;
        // Slashes are taken off so that the "/..." added in the message does not double them.
        while (bare.ends_with('/')) {
            bare.remove_suffix(1);
        }
        report.Warnings.push_back({at + " has no scheme",
                                   "the go command takes only a repository URL with a scheme, "
                                   "such as https://" +
                                       std::string(bare) + ", and rejects " + std::string(bare) + "/..."});
    }
    if (url.ends_with('/')) {
        report.Warnings.push_back({at + " ends in a slash", "the repository URLs then hold \"//\" (" +
                                                                std::string(url) +
                                                                "/...), which forges do not "
                                                                "answer"});
    }
}

// The text must be the one config was decoded from, since zones and modules are matched to their
// lines by position alone. The order of the calls is the order of the printed warnings.
void WarnOfConfiguration(const conf::ConfigYaml& config, std::string_view text, const BindRights& rights,
                         Report& report) {
    const ConfigKeys keys = ReadConfigKeys(text);
    WarnUnknownKeys(config, keys, report);
    const Place listen{"listen", "listen", keys};
    WarnTimeouts(config.Listen, listen, report);
    WarnPrivilegedPort(config.Listen, listen, rights, report);
    for (size_t i = 0; i < config.Zones.size(); ++i) {
        const conf::ZoneYaml& zone = config.Zones[i];
        const Place place = ZonePlace(config, i, keys);
        WarnDomains(zone, place, report);
        WarnBasePath(zone, place, report);
        WarnSharedBasePath(zone, place, report);
        WarnRepositoryURL(place, "basePrefixURL", zone.BasePrefixURL, report);
        WarnModules(zone, place, report);
        WarnUnusedUsername(zone, place, report);
    }
}

}  // namespace check
