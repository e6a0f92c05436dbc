#!/usr/bin/env bash
# Debian's headless Chromium against a running Velmora: the zone's index
# page and a module's own page, rendered and screenshotted, and the DOM
# Chromium built from them read back: every listed module visible, with
# its go get line and its links. The raw pages are checked to parse as
# HTML5 without a single parse error.
#
# usage: index-browser_test.sh VELMORA_BINARY OUTPUT_DIR
# The screenshots are left in OUTPUT_DIR (index-page.png, module-page.png).
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

velmora=${1:?usage: index-browser_test.sh VELMORA_BINARY OUTPUT_DIR}
out=${2:?usage: index-browser_test.sh VELMORA_BINARY OUTPUT_DIR}
velmora=$(realpath "$velmora")
mkdir -p "$out"
out=$(realpath "$out")
e2e_enter_netns "$@"
e2e_init 170
e2e_require curl timeout realpath chromium /usr/bin/python3
[[ -x $velmora ]] || e2e_die "velmora binary not found: $velmora"
/usr/bin/python3 -c 'import html5lib' 2>/dev/null || e2e_die "python3-html5lib is not installed (scripts/setup.sh)"

T=$E2E_TMP
# The style sheet comes from a server of its own, as a site's would.
mkdir -p "$T/static"
cat >"$T/static/site.css" <<'EOF'
body { font-family: sans-serif; max-width: 46rem; margin: 2rem auto; color: #222; }
ul { list-style: none; padding: 0; }
li { border-top: 1px solid #ddd; padding: 0.5rem 0; }
h2 { font-size: 1.1rem; margin: 0.3rem 0; }
pre { background: #f4f4f4; padding: 0.4rem 0.6rem; }
EOF
css_port=$(free_port) || e2e_die "no free port for the style sheet"
(cd "$T/static" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "$css_port") >"$T/css.log" 2>&1 &
css_pid=$!
e2e_track_pid "$css_pid"
wait_port "$css_port" "$css_pid" 20 || e2e_die "the style sheet server did not start" "$T/css.log"

# Chromium asks for 127.0.0.1:PORT, so the zone claims 127.0.0.1 (the
# router drops the request's port for a name without one).
cat >"$T/zones.yml" <<EOF
zones:
  - name: Brq
    domains: [127.0.0.1]
    havePageContents: true
    cssURL: http://127.0.0.1:$css_port/site.css
    basePath: go.brq.test
    basePrefixURL: https://github.com/brq
    indexPage:
      title: Brq Go modules
      intro: "Modules of the Brq project. Copy a go get line to use one."
    modules:
      - path: retry
        repository: https://github.com/brq/retry
        description: Retries with exponential backoff & jitter.
      - path: net/metrics
        repository: https://gitlab.com/brq/metrics
        description: "Counters and histograms <for> \"services\"."
        browserURL: https://docs.brq.test/pkg?path={importPath}&tab=doc
      - path: net/trace
        repository: https://gitlab.com/brq/trace
      - path: tools
        repository: https://github.com/brq/tools
        description: Command-line tools.
EOF
e2e_start_velmora "$velmora" "$T/zones.yml"
base=http://127.0.0.1:$E2E_VELMORA_PORT

chromium_flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --hide-scrollbars)
# Chromium's sandbox needs a user other than root.
if [[ $(id -u) -eq 0 ]]; then
    chromium_flags+=(--no-sandbox)
fi

# browse NAME ARGS... URL: one headless Chromium run with a profile of its own.
browse() {
    local name=$1
    shift
    e2e_run 60 chromium "${chromium_flags[@]}" --user-data-dir="$(mktemp -d "$T/profile.XXXXXX")" "$@" \
        2>"$T/$name.chromium.log"
}

# dom_lists FILE MODULE...: each module's entry in the DOM Chromium built,
# with its heading, go get line, documentation and repository links.
dom_lists() {
    /usr/bin/python3 - "$@" <<'EOF'
import sys
from html.parser import HTMLParser

class Entries(HTMLParser):
    def __init__(self):
        super().__init__()
        self.entries, self.stack, self.links, self.text = [], [], [], ""
        self.styles = []
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "li":
            self.entries.append({"text": "", "links": []})
        if tag == "a" and self.entries:
            self.entries[-1]["links"].append([attrs.get("href"), ""])
        if tag == "link" and attrs.get("rel") == "stylesheet":
            self.styles.append(attrs.get("href"))
        self.stack.append(tag)
    def handle_endtag(self, tag):
        if self.stack:
            self.stack.pop()
    def handle_data(self, data):
        if self.entries:
            self.entries[-1]["text"] += data
            if self.stack and self.stack[-1] == "a":
                self.entries[-1]["links"][-1][1] += data

dom, *expected = sys.argv[1:]
p = Entries()
p.feed(open(dom, encoding="utf-8").read())
if not p.styles:
    sys.exit("no style sheet link")
want = [expected[i:i + 3] for i in range(0, len(expected), 3)]
if len(p.entries) != len(want):
    sys.exit("%d entries, want %d" % (len(p.entries), len(want)))
for entry, (path, docs, repo) in zip(p.entries, want):
    for text in (path, "go get " + path):
        if text not in entry["text"]:
            sys.exit("entry %r lacks %r" % (entry["text"], text))
    if [docs, "Documentation"] not in entry["links"] or [repo, "Repository"] not in entry["links"]:
        sys.exit("entry for %s has the links %r" % (path, entry["links"]))
print("%d entries" % len(p.entries))
EOF
}

# parses_as_html5 FILE: the WHATWG parser reports no parse error at all.
parses_as_html5() {
    /usr/bin/python3 - "$1" <<'EOF'
import sys
import html5lib
parser = html5lib.HTMLParser(strict=True)
parser.parse(open(sys.argv[1], "rb").read(), transport_encoding="utf-8")
print("no parse errors")
EOF
}

modules=(
    go.brq.test/net/metrics "https://docs.brq.test/pkg?path=go.brq.test/net/metrics&tab=doc" https://gitlab.com/brq/metrics
    go.brq.test/net/trace https://pkg.go.dev/go.brq.test/net/trace https://gitlab.com/brq/trace
    go.brq.test/retry https://pkg.go.dev/go.brq.test/retry https://github.com/brq/retry
    go.brq.test/tools https://pkg.go.dev/go.brq.test/tools https://github.com/brq/tools
)

e2e_run 15 curl -sS --max-time 10 -o "$T/index.html" "$base/" || e2e_die "no index page"
e2e_check "the index page parses as HTML5 without errors" parses_as_html5 "$T/index.html"
e2e_run 15 curl -sS --max-time 10 -o "$T/module.html" "$base/retry" || e2e_die "no module page"
e2e_check "the module page parses as HTML5 without errors" parses_as_html5 "$T/module.html"

browse index-dom --dump-dom "$base/" >"$T/index.dom.html"
e2e_check "Chromium's DOM of the index lists every module with its links" dom_lists "$T/index.dom.html" \
    "${modules[@]}"
browse sub-dom --dump-dom "$base/net" >"$T/sub.dom.html"
e2e_check "Chromium's DOM of the sub-index lists the two modules below /net" dom_lists "$T/sub.dom.html" \
    "${modules[@]:0:6}"
browse module-dom --dump-dom "$base/retry" >"$T/module.dom.html"
e2e_check "Chromium's DOM of the module page shows its description and go get line" \
    grep -q 'Retries with exponential backoff &amp; jitter.</p>.*go get go.brq.test/retry' \
    <(tr -d '\n' <"$T/module.dom.html")

rm -f "$out/index-page.png" "$out/module-page.png"
(cd "$T" && browse index-shot --window-size=900,900 --screenshot="$out/index-page.png" "$base/")
e2e_check "a screenshot of the index page" test -s "$out/index-page.png"
(cd "$T" && browse module-shot --window-size=900,500 --screenshot="$out/module-page.png" "$base/retry")
e2e_check "a screenshot of the module page" test -s "$out/module-page.png"
e2e_check "the screenshots are PNG images" bash -c \
    "head -c 8 '$out/index-page.png' | od -An -tx1 | grep -q '89 50 4e 47' &&
     head -c 8 '$out/module-page.png' | od -An -tx1 | grep -q '89 50 4e 47'"

e2e_stop_velmora_check
e2e_finish
