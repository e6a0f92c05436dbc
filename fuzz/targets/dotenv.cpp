// The environment file reader, fed twice per input:
//
// - the raw bytes: Parse never crashes, is deterministic, fails exactly
//   when a line is too long or holds neither "=" nor ":" (or, with a "$",
//   when references expand past the limits), gives each key once and
//   trimmed, and ignores comment lines, a missing last line feed, CR LF line
//   ends and a byte order mark at the start;
// - a file generated from the bytes by a small model of the format (keys,
//   separators, unquoted, single- and double-quoted values, escapes,
//   $NAME and ${NAME} references, comments, CR LF, a byte order mark): Parse
//   must give exactly the entries the model predicts, or fail exactly where
//   the model's expansion passes the limits on a value or on the file.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz-support.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/dotenv/limits.hpp"

namespace {

constexpr size_t maxLine = dotenv::limits::MaxLineBytes;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string describe(const Result<dotenv::Entries>& r) {
    if (!r) {
        return "error " + fuzz::Quoted(r.error().Message);
    }
    std::string out = "entries:";
    for (const auto& [k, v] : *r) {
        out += "\n  " + fuzz::Quoted(k) + " = " + fuzz::Quoted(v);
    }
    return out;
}

bool sameResult(const Result<dotenv::Entries>& a, const Result<dotenv::Entries>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Error texts may name a line number, which shifts when lines are added.
    return !a.has_value() || *a == *b;
}

std::vector<std::string_view> linesOf(std::string_view file) {
    std::vector<std::string_view> lines = fuzz::Split(file, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

bool skipped(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isWhiteSpace(line[i])) {
        ++i;
    }
    return i == line.size() || line[i] == '#';
}

bool refusedForExpansion(const Result<dotenv::Entries>& r) {
    return !r && r.error().Message.find("expand") != std::string::npos;
}

void checkRaw(std::string_view input) {
    const Result<dotenv::Entries> first = dotenv::Parse(input);
    const Result<dotenv::Entries> again = dotenv::Parse(input);
    FUZZ_CHECK(sameResult(first, again), describe(first) + "\nthen " + describe(again));

    // The byte order mark is no part of the first line, nor is a second one.
    const std::string_view bom = input.starts_with(byteOrderMark) ? byteOrderMark : "";
    const std::string_view file = input.substr(bom.size());
    if (bom.empty()) {
        const Result<dotenv::Entries> withMark = dotenv::Parse(std::string(byteOrderMark) + std::string(file));
        FUZZ_CHECK(sameResult(first, withMark), describe(first) + "\nwith a byte order mark: " + describe(withMark));
    }

    bool tooLong = false;
    bool lacksSeparator = false;   // some line has neither "=" nor ":" at all
    bool firstPieceHasOne = true;  // every line has one before its first "#"
    for (std::string_view line : linesOf(file)) {
        tooLong = tooLong || line.size() > maxLine;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (skipped(line)) {
            continue;
        }
        lacksSeparator = lacksSeparator || line.find_first_of("=:") == std::string_view::npos;
        const std::string_view firstPiece = line.substr(0, line.find('#'));
        firstPieceHasOne = firstPieceHasOne && firstPiece.find_first_of("=:") != std::string_view::npos;
    }
    if (tooLong || lacksSeparator) {
        FUZZ_CHECK(!first, "a line too long or without separator was accepted: " + describe(first));
    }
    if (!tooLong && firstPieceHasOne) {
        // Only references make a value longer than its line.
        const bool mayOutgrow = file.find('$') != std::string_view::npos && refusedForExpansion(first);
        FUZZ_CHECK(first.has_value() || mayOutgrow, "a well-formed file was refused: " + describe(first));
    }
    if (!first) {
        FUZZ_CHECK(!first.error().Message.empty(), "empty error text");
        return;
    }

    std::map<std::string, int> seen;
    for (const auto& [key, value] : *first) {
        FUZZ_CHECK(++seen[key] == 1, "key given twice: " + fuzz::Quoted(key));
        FUZZ_CHECK(key.empty() || (!isWhiteSpace(key.front()) && !isWhiteSpace(key.back())),
                   "untrimmed key " + fuzz::Quoted(key));
        FUZZ_CHECK(key.find('\n') == std::string::npos, "key spans lines: " + fuzz::Quoted(key));
    }

    // Comment lines, a missing last line feed and CR LF ends change nothing.
    const std::string commented = std::string(bom) + "# a comment line\n   \t\n" + std::string(file);
    const Result<dotenv::Entries> withComment = dotenv::Parse(commented);
    FUZZ_CHECK(sameResult(first, withComment), describe(first) + "\nwith a leading comment: " + describe(withComment));

    const Result<dotenv::Entries> withLineFeed = dotenv::Parse(std::string(input) + "\n");
    FUZZ_CHECK(sameResult(first, withLineFeed), describe(first) + "\nwith a last line feed: " + describe(withLineFeed));

    if (file.find('\r') == std::string_view::npos && !tooLong) {
        bool roomForCR = true;
        std::string crlf(bom);
        for (std::string_view line : linesOf(file)) {
            roomForCR = roomForCR && line.size() < maxLine;
            crlf.append(line).append("\r\n");
        }
        if (roomForCR) {
            const Result<dotenv::Entries> withCRLF = dotenv::Parse(crlf);
            FUZZ_CHECK(sameResult(first, withCRLF), describe(first) + "\nwith CR LF: " + describe(withCRLF));
        }
    }
}

// The line length limit, measured on lines far longer than fuzz inputs.
void checkLineLimit() {
    const std::string longest = "K=" + std::string(maxLine - 2, 'x');
    const Result<dotenv::Entries> ok = dotenv::Parse(longest + "\n");
    FUZZ_CHECK(ok && ok->size() == 1 && (*ok)[0].second.size() == maxLine - 2,
               "a line of 65535 bytes: " + describe(ok).substr(0, 200));
    FUZZ_CHECK(!dotenv::Parse(longest + "x\n"), "a line of 65536 bytes was accepted");
    FUZZ_CHECK(!dotenv::Parse(longest + "\r\n"), "a line of 65535 bytes and CR was accepted");
}

// ByteStream hands out the input's bytes as the model's choices; once they
// run out every choice is 0.
class ByteStream {
  public:
    explicit ByteStream(std::string_view bytes) : bytes(bytes) {}
    bool Empty() const { return at >= bytes.size(); }
    uint8_t Next() { return at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : 0; }
    size_t Below(size_t n) { return Next() % n; }

  private:
    std::string_view bytes;
    size_t at = 0;
};

const std::vector<std::string> keyPool = {"A", "B", "C_D", "DIR_DATA", "X1", "_Z", "mixedKey"};
constexpr std::string_view literalBytes = "abcXYZ019-./,:=@%+*!?~^()[]{}|";

struct Model {
    dotenv::Entries entries;
    std::map<std::string, std::string> known;

    std::string lookup(const std::string& name) const {
        const auto it = known.find(name);
        return it == known.end() ? "" : it->second;
    }

    void set(const std::string& key, const std::string& value) {
        known[key] = value;
        for (auto& entry : entries) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        entries.emplace_back(key, value);
    }
};

// Token is a piece of a value as written in the file and what it must
// read as.
struct Token {
    std::string written;
    std::string reads;
    size_t copied = 0;  // bytes a reference copies in
};

enum class Quoting { None, Single, Double };

Token nextToken(ByteStream& in, const Model& m, Quoting q) {
    const std::string name = keyPool[in.Below(keyPool.size())];
    // A reference to the lower-case key is no reference: "$" stays.
    const bool nameOk = name != "mixedKey";
    switch (in.Below(q == Quoting::None ? 7 : 10)) {
        case 0:
            return {" ", " "};
        case 1: {
            // A bare reference, closed by a byte that cannot continue a name.
            const std::string written = "$" + name + "-";
            if (q == Quoting::Single || !nameOk) {
                return {written, written};
            }
            const std::string value = m.lookup(name);
            return {written, value + "-", value.size()};
        }
        case 2: {
            const std::string written = "${" + name + "}";
            if (q == Quoting::Single || !nameOk) {
                return {written, written};
            }
            const std::string value = m.lookup(name);
            return {written, value, value.size()};
        }
        case 3:
            if (q == Quoting::Single) {
                return {"\\$" + name + "-", "\\$" + name + "-"};
            }
            // An escaped "$" is kept, without its backslash, and expands nothing.
            return {"\\$" + name + "-", "$" + name + "-"};
        case 4:
            // A backslash before anything but "$" is kept outside double quotes.
            return {"\\x", q == Quoting::Double ? "x" : "\\x"};
        case 5:
            return {"$-", "$-"};
        case 7:
            return q == Quoting::Double ? Token{"\\n", "\n"} : Token{"#", "#"};
        case 8:
            return q == Quoting::Double ? Token{"\\r", "\r"} : Token{"# x", "# x"};
        case 9:
            // A double quote beside a "#" inside single quotes would steer the
            // comment rule, which this model does not follow.
            return q == Quoting::Double ? Token{"\\\"", "\""} : Token{"  ", "  "};
        default: {
            std::string lit;
            const size_t n = 1 + in.Below(4);
            for (size_t i = 0; i < n; ++i) {
                lit.push_back(literalBytes[in.Below(literalBytes.size())]);
            }
            return {lit, lit};
        }
    }
}

void checkModel(std::string_view bytes) {
    ByteStream in(bytes);
    Model m;
    std::string file;
    // Once a line passes a limit the file must be refused; the model writes
    // no more lines then, so its values never outgrow the limits either.
    bool overLimit = false;
    size_t copiedInFile = 0;
    for (int lineNo = 0; lineNo < 64 && !in.Empty() && !overLimit; ++lineNo) {
        const size_t op = in.Below(8);
        const bool crlf = in.Below(4) == 0;
        if (op == 6) {
            file.append(in.Below(2) == 0 ? "" : " \t ");
        } else if (op == 7) {
            file.append("   # KEY=value \"quoted ' text");
        } else {
            const std::string key = keyPool[in.Below(keyPool.size())];
            const size_t form = in.Below(4);
            const std::string lead = form == 0 ? "export " : form == 1 ? "\t " : "";
            const std::string sep = form == 2 ? ": " : form == 3 ? " = " : "=";
            const Quoting q = op == 2 ? Quoting::Single : op == 3 ? Quoting::Double : Quoting::None;
            std::vector<Token> tokens;
            const size_t count = in.Below(7);
            for (size_t i = 0; i < count; ++i) {
                Token t = nextToken(in, m, q);
                // Outside quotes the value's outer spaces are trimmed, and a
                // "#" or a quote would start a comment or a quoted value.
                if (q == Quoting::None && t.written.find_first_of("#\"") != std::string::npos) {
                    continue;
                }
                tokens.push_back(std::move(t));
            }
            if (q == Quoting::None) {
                while (!tokens.empty() && tokens.front().written == " ") {
                    tokens.erase(tokens.begin());
                }
                while (!tokens.empty() && tokens.back().written == " ") {
                    tokens.pop_back();
                }
            }
            std::string written;
            std::string reads;
            for (const Token& t : tokens) {
                written += t.written;
                reads += t.reads;
                copiedInFile += t.copied;
            }
            if (q == Quoting::Single) {
                written = "'" + written + "'";
            } else if (q == Quoting::Double) {
                written = " \"" + written + "\" ";
            } else if (written.size() < 2) {
                reads = written;
            }
            file += lead + key + sep + written;
            if (op == 5 && q == Quoting::None) {
                file += " # trailing note";
            }
            overLimit = reads.size() > dotenv::limits::MaxValueBytes || copiedInFile > dotenv::limits::MaxExpandedBytes;
            m.set(key, reads);
        }
        file.append(crlf ? "\r\n" : "\n");
    }
    const uint8_t ending = in.Next();
    if (file.ends_with('\n') && ending % 2 == 0) {
        file.pop_back();
        if (file.ends_with('\r')) {
            file.pop_back();
        }
    }
    if ((ending & 2) != 0) {
        file.insert(0, byteOrderMark);
    }

    const Result<dotenv::Entries> got = dotenv::Parse(file);
    if (overLimit) {
        FUZZ_CHECK(refusedForExpansion(got), "file " + fuzz::Quoted(file.substr(0, 2000)) +
                                                 "\nexpands past the limits, yet got " + describe(got).substr(0, 2000));
        return;
    }
    FUZZ_CHECK(got && *got == m.entries,
               "file " + fuzz::Quoted(file) + "\nexpected " + describe(m.entries) + "\ngot " + describe(got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkRaw(bytes);
    checkModel(bytes);
    if (bytes.starts_with("LONG")) {
        checkLineLimit();
    }
    return 0;
}
