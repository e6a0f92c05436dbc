#include "conf/module-decoder.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "conf/browser-url.hpp"
#include "conf/index-page.hpp"
#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/base/first-seen.hpp"

namespace conf {

namespace {

// The version control systems the go command reads from go-import; "mod"
// names a module proxy.
constexpr std::array<std::string_view, 6> knownVcs = {"git", "hg", "svn", "bzr", "fossil", "mod"};

std::string quoted(std::string_view s) { return "\"" + yaml::Decoder::Shown(s) + "\""; }

}  // namespace

std::vector<ModuleYaml> decodeModules(yaml::Decoder& d, const yaml::Node& n) {
    std::vector<ModuleYaml> out;
    // Paths already listed, with the line of each, for the duplicate check;
    // they view the document's text of each path, which m.Path equals.
    const std::span<const yaml::Node* const> items = d.Sequence(n);
    FirstSeen<size_t> listed(items.size());
    out.reserve(items.size());
    for (const yaml::Node* item : items) {
        const yaml::Node& module = yaml::Deref(*item);
        const size_t before = d.ProblemCount();
        const std::span<const yaml::Pair> pairs = d.Mapping(module);
        if (d.ProblemCount() != before) {
            continue;  // not a mapping, or one with duplicate keys: noted already
        }
        ModuleYaml m;
        const yaml::Node* pathNode = nullptr;
        const yaml::Node* vcsNode = nullptr;
        const yaml::Node* subdirectoryNode = nullptr;
        // A value of the wrong kind is noted by the reader; the module is
        // then not said to lack it as well.
        bool pathReadable = true;
        bool repositoryReadable = true;
        for (const yaml::Pair& p : pairs) {
            const yaml::Node& v = *p.Value;
            const size_t count = d.ProblemCount();
            if (p.Key == "path") {
                m.Path = d.Text(v);
                pathNode = &v;
                pathReadable = d.ProblemCount() == count;
            } else if (p.Key == "repository") {
                m.Repository = d.Text(v);
                repositoryReadable = d.ProblemCount() == count;
            } else if (p.Key == "vcs") {
                m.Vcs = d.Text(v);
                vcsNode = &v;
            } else if (p.Key == "suffixDirectoryURL") {
                m.SuffixDirectoryURL = d.Text(v);
            } else if (p.Key == "suffixFileURL") {
                m.SuffixFileURL = d.Text(v);
            } else if (p.Key == "description") {
                m.Description = decodeShownText(d, v, "description");
            } else if (p.Key == "browserURL") {
                m.BrowserURL = decodeBrowserURL(d, v);
            } else if (p.Key == "subdirectory") {
                m.Subdirectory = d.Text(v);
                subdirectoryNode = &v;
            }
        }
        // Formed only for a problem: nearly every module has none.
        auto name = [&m] { return m.Path.empty() ? std::string("module") : "module " + quoted(m.Path); };
        if (m.Path.empty()) {
            if (pathReadable) {
                d.Problem(pathNode ? *pathNode : module, "module has no path");
            }
        } else if (!outputMeta::IsCleanModulePath(m.Path)) {
            d.Problem(*pathNode, "module path " + quoted(m.Path) +
                                     " is not clean: write segments joined by single slashes, without a leading "
                                     "or trailing slash and without \".\" or \"..\"");
        } else if (const size_t* first = listed.See(yaml::Deref(*pathNode).Value, yaml::Deref(*pathNode).Line)) {
            d.Problem(*pathNode, "module path " + quoted(m.Path) + " is listed twice in the zone (first at line " +
                                     std::to_string(*first) + ")");
        }
        if (m.Repository.empty() && repositoryReadable) {
            d.Problem(module, name() + " has no repository");
        }
        if (!m.Vcs.empty() && std::find(knownVcs.begin(), knownVcs.end(), m.Vcs) == knownVcs.end()) {
            d.Problem(*vcsNode,
                      name() + " has the unknown vcs " + quoted(m.Vcs) + " (known: git, hg, svn, bzr, fossil, mod)");
        }
        // The go command joins it to the repository's root and reads tags
        // under it, so it must name a directory inside the repository.
        if (subdirectoryNode && !m.Subdirectory.empty() && !outputMeta::IsCleanModulePath(m.Subdirectory)) {
            d.Problem(*subdirectoryNode, name() + " has the subdirectory " + quoted(m.Subdirectory) +
                                             ", which is not clean: write segments joined by single slashes, "
                                             "without a leading or trailing slash and without \".\" or \"..\"");
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace conf
