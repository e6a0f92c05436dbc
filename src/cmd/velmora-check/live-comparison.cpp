/*
 * Works out what the configuration would answer for an import path and words the differences from
 * a page already fetched. The zone is looked up first, then the module rule, then the contents are
 * formed; when one of these settles the answer, a single line is returned and no tags are
 * compared. Past them, the first go-import and go-source of the page are compared with the
 * configured ones as text with evened-out white space. Agreement and difference both come back as
 * lines to print, so an empty result is not the sign of a match.
 */
#include "cmd/velmora-check/live-comparison.hpp"

#include "cmd/velmora-check/zone-report.hpp"
#include "outputMeta/meta-contents.hpp"
#include "web/web.hpp"

namespace check {

namespace {

// normalised is meta contents as the go command compares them: fields
// split at white space.
std::string normalised(std::string_view contents) {
    // Leading and trailing white space is dropped and an inner run becomes one space, so two
    // spaces, "a", a tab, "b" and a newline give "a b". Contents of white space alone give an
    // empty string.
    std::string out;
    size_t i = 0;
    while (i < contents.size()) {
        while (i < contents.size() && (contents[i] == ' ' || contents[i] == '\t' || contents[i] == '\n')) {
            ++i;
        }
        const size_t start = i;
        while (i < contents.size() && contents[i] != ' ' && contents[i] != '\t' && contents[i] != '\n') {
            ++i;
        }
        if (i > start) {
            out += (out.empty() ? "" : " ") + std::string(contents.substr(start, i - start));
        }
    }
    return out;
}

// The word passed as none stands for a missing tag, so the comparison and the printed line share
// one string. Only the first entry is looked at, which is why the caller checks the number of
// go-import tags separately.
std::string firstOr(const std::vector<std::string>& v, std::string_view none) {
    return v.empty() ? std::string(none) : normalised(v.front());
}

}  // namespace

std::vector<std::string> CompareWithConfiguration(const conf::ConfigYaml& config, const std::string& importPath,
                                                  const PageFetch& page, const ScannedPage& scanned) {
    const web::Assembly b = web::Assemble(config.Listen, config.Zones);
    const ImportPathTarget target = TargetOf(b, importPath);
    const std::string& path = target.Path;
    if (target.Handler == nullptr) {
        return {"configuration: no zone claims " + target.Host +
                ", so this server would answer 404 \"Domain Not Allowed\": another server answers the host"};
    }
    const web::PageHandler& handler = *target.Handler;
    // This comes before the contents are formed, because with ModulesOnly a path under no module
    // gets 404 whatever the zone's pattern would give. A live 404 counts as the same answer by its
    // status code alone.
    if (handler.ModulesOnly && handler.MetaOutput->FindModule(path) == nullptr) {
        return {page.Code == 404 ? std::string("configuration: the same answer, 404 \"Module Not Found\"")
                                 : "configuration differs: this configuration answers 404 \"Module Not Found\", the "
                                   "live answer was " +
                                       page.Status};
    }
    auto contents = outputMeta::FormMetaContents(*handler.MetaOutput, path);
    if (!contents) {
        return {"configuration: this configuration answers 500 (" + contents.error().Message + ")"};
    }
    std::vector<std::string> imports;
    for (const MetaImport& im : scanned.Imports) {
        imports.push_back(im.Contents());
    }
    const std::string liveImport = firstOr(imports, "none");
    const std::string liveSource = firstOr(scanned.GoSource, "none");
    const std::string wantImport = normalised(contents->GoImport);
    const std::string wantSource = normalised(contents->GoSource);
    std::vector<std::string> lines;
    // Exactly one go-import tag is part of agreement: a page with two tags whose first one matches
    // still differs, and its line below then starts with "2 tags, first".
    if (liveImport == wantImport && liveSource == wantSource && imports.size() == 1 && page.Code == 200) {
        lines.push_back("configuration: the same go-import and go-source as this configuration serves");
        return lines;
    }
    lines.push_back(
        "configuration differs from the live answer (a front with a stale cache, or another server "
        "answering):");
    // Parts that agree are left out, so the right tags served with status 404 give the heading and
    // this line only.
    if (page.Code != 200) {
        lines.push_back("  status: live " + page.Status + ", configured 200 OK");
    }
    if (liveImport != wantImport || imports.size() != 1) {
        lines.push_back("  go-import: live " +
                        (imports.size() > 1 ? std::to_string(imports.size()) + " tags, first " : "") + liveImport +
                        "; configured " + wantImport);
    }
    if (liveSource != wantSource) {
        lines.push_back("  go-source: live " + liveSource + "; configured " + wantSource);
    }
    return lines;
}

}  // namespace check
