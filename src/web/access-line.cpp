#include "web/access-line.hpp"

#include <time.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/base/decimal.hpp"
#include "platform/linelog/escape.hpp"
#include "web/zone-answers.hpp"

namespace web {

namespace {

constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// appendClock writes the time of day, 21:17:23.
void appendClock(std::string& out, const struct tm& tm) {
    decimal::AppendPadded(out, static_cast<uint64_t>(tm.tm_hour), 2);
    out.push_back(':');
    decimal::AppendPadded(out, static_cast<uint64_t>(tm.tm_min), 2);
    out.push_back(':');
    decimal::AppendPadded(out, static_cast<uint64_t>(tm.tm_sec), 2);
}

// secondTexts are both formats' times of one second, formed once for all
// the lines a worker writes in it: "2027-01-02T21:17:23." and
// "[02/Jan/2027:21:17:23 +0000]".
struct secondTexts {
    int64_t second = INT64_MIN;
    std::string rfc3339;
    std::string common;
};

const secondTexts& textsOf(int64_t second) {
    thread_local secondTexts texts;
    if (texts.second == second) {
        return texts;
    }
    struct tm tm {};
    const time_t t = static_cast<time_t>(second);
    gmtime_r(&t, &tm);
    std::string& r = texts.rfc3339;
    r.clear();
    decimal::AppendPadded(r, static_cast<uint64_t>(tm.tm_year + 1900), 4);
    r.push_back('-');
    decimal::AppendPadded(r, static_cast<uint64_t>(tm.tm_mon + 1), 2);
    r.push_back('-');
    decimal::AppendPadded(r, static_cast<uint64_t>(tm.tm_mday), 2);
    r.push_back('T');
    appendClock(r, tm);
    r.push_back('.');
    std::string& c = texts.common;
    c.assign(1, '[');
    decimal::AppendPadded(c, static_cast<uint64_t>(tm.tm_mday), 2);
    c.push_back('/');
    c.append(months[tm.tm_mon]);
    c.push_back('/');
    decimal::AppendPadded(c, static_cast<uint64_t>(tm.tm_year + 1900), 4);
    c.push_back(':');
    appendClock(c, tm);
    c.append(" +0000]");
    texts.second = second;
    return texts;
}

// A line is formed in place at the end of the caller's string: room for
// the longest line its fields could make is taken once, and each piece is
// then written at a pointer with no check of its own. Beyond the fields a
// client chose, a line holds fixed texts, a time, an address and a few
// numbers; fixedRoom covers all of them in either format.
constexpr size_t fixedRoom = 512 + http::PeerHostBound;

char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char* putNumber(char* at, uint64_t v) { return std::to_chars(at, at + decimal::MaxDigits, v).ptr; }

char* putJSON(char* at, std::string_view bytes) {
    *at++ = '"';
    at = linelog::EscapeJSON(at, bytes);
    *at++ = '"';
    return at;
}

char* putQuoted(char* at, std::string_view bytes) {
    *at++ = '"';
    at = linelog::EscapeQuoted(at, bytes);
    *at++ = '"';
    return at;
}

// 2027-01-02T21:17:23.123Z
char* putRFC3339(char* at, std::chrono::system_clock::time_point when) {
    const int64_t ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    at = put(at, textsOf(second).rfc3339);
    const auto milli = static_cast<unsigned>(ms - second * 1000);
    *at++ = static_cast<char>('0' + milli / 100);
    *at++ = static_cast<char>('0' + milli / 10 % 10);
    *at++ = static_cast<char>('0' + milli % 10);
    *at++ = 'Z';
    return at;
}

// [02/Jan/2027:21:17:23 +0000], the common log format's time.
char* putCommonTime(char* at, std::chrono::system_clock::time_point when) {
    return put(at, textsOf(std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count()).common);
}

uint64_t micros(const http::Answered& a) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(a.Took).count());
}

std::string_view hostOf(const http::Request& r) {
    return r.Host.empty() ? r.Header.Get("Host") : std::string_view(r.Host);
}

bool asksGoGet(const http::Request& r) {
    if (!r.Url.RawQuery.empty()) {
        return queryAsksForGoGet(r.Url.RawQuery);
    }
    // A refused head has no parsed target: its query is read from the
    // target as sent.
    const size_t q = r.RequestURI.find('?');
    return q != std::string::npos && queryAsksForGoGet(std::string_view(r.RequestURI).substr(q + 1));
}

// The fields of a line that vary in length, read once.
struct fields {
    std::string_view Host, Method, Target, UserAgent, Referer, Zone, Module;

    explicit fields(const AccessEntry& e, bool withReferer)
        : Host(hostOf(e.Answer.Request)),
          Method(e.Answer.Request.Method),
          Target(e.Answer.Request.RequestURI),
          UserAgent(e.Answer.Request.Header.Get("User-Agent")),
          Referer(withReferer ? e.Answer.Request.Header.Get("Referer") : std::string_view()),
          Zone(e.Zone),
          Module(e.Module) {}

    // room is the most a line of them can take: no escape makes a byte
    // into more than six.
    size_t room() const {
        return fixedRoom + linelog::JSONEscapedBound(Host.size() + Method.size() + Target.size() + UserAgent.size() +
                                                     Referer.size() + Zone.size() + Module.size());
    }
};

char* putJSONLine(char* at, const AccessEntry& e, const fields& f) {
    const http::Answered& a = e.Answer;
    at = put(at, "{\"time\":\"");
    at = putRFC3339(at, e.When);
    at = put(at, "\",\"remote\":\"");
    at = http::WritePeerHost(at, a.Peer);
    at = put(at, "\",\"port\":");
    at = putNumber(at, a.Peer.Port);
    at = put(at, ",\"host\":");
    at = putJSON(at, f.Host);
    at = put(at, ",\"method\":");
    at = putJSON(at, f.Method);
    at = put(at, ",\"target\":");
    at = putJSON(at, f.Target);
    at = put(at, ",\"status\":");
    at = putNumber(at, static_cast<uint64_t>(a.Status));
    at = put(at, ",\"bytes\":");
    at = putNumber(at, a.Bytes);
    at = put(at, ",\"micros\":");
    at = putNumber(at, micros(a));
    at = put(at, ",\"userAgent\":");
    at = putJSON(at, f.UserAgent);
    at = put(at, asksGoGet(a.Request) ? ",\"goGet\":true" : ",\"goGet\":false");
    at = put(at, ",\"zone\":");
    at = putJSON(at, f.Zone);
    at = put(at, ",\"module\":");
    at = putJSON(at, f.Module);
    return put(at, "}\n");
}

// putQuotedOrDash writes "-" for an absent value, as the format does.
char* putQuotedOrDash(char* at, std::string_view value) {
    return value.empty() ? put(at, "\"-\"") : putQuoted(at, value);
}

char* putCombinedLine(char* at, const AccessEntry& e, const fields& f) {
    const http::Answered& a = e.Answer;
    const http::Request& r = a.Request;
    at = http::WritePeerHost(at, a.Peer);
    at = put(at, " - - ");
    at = putCommonTime(at, e.When);
    *at++ = ' ';
    if (f.Method.empty() && f.Target.empty()) {
        at = put(at, "\"-\"");
    } else {
        // The request line, quoted as one text.
        *at++ = '"';
        at = linelog::EscapeQuoted(at, f.Method);
        *at++ = ' ';
        at = linelog::EscapeQuoted(at, f.Target);
        at = put(at, " HTTP/");
        at = putNumber(at, static_cast<uint64_t>(r.ProtoMajor));
        *at++ = '.';
        at = putNumber(at, static_cast<uint64_t>(r.ProtoMinor));
        *at++ = '"';
    }
    *at++ = ' ';
    at = putNumber(at, static_cast<uint64_t>(a.Status));
    *at++ = ' ';
    at = a.Bytes == 0 ? put(at, "-") : putNumber(at, a.Bytes);
    *at++ = ' ';
    at = putQuotedOrDash(at, f.Referer);
    *at++ = ' ';
    at = putQuotedOrDash(at, f.UserAgent);
    at = put(at, " host=");
    at = putQuoted(at, f.Host);
    at = put(at, " port=");
    at = putNumber(at, a.Peer.Port);
    at = put(at, " micros=");
    at = putNumber(at, micros(a));
    at = put(at, asksGoGet(r) ? " goGet=true zone=" : " goGet=false zone=");
    at = putQuoted(at, f.Zone);
    at = put(at, " module=");
    at = putQuoted(at, f.Module);
    *at++ = '\n';
    return at;
}

}  // namespace

void AppendAccessLine(std::string& out, conf::AccessLogFormat format, const AccessEntry& e) {
    const bool combined = format == conf::AccessLogFormat::Combined;
    const fields f(e, combined);
    const size_t start = out.size();
    out.resize_and_overwrite(start + f.room(), [&](char* buf, size_t) {
        char* end = combined ? putCombinedLine(buf + start, e, f) : putJSONLine(buf + start, e, f);
        return static_cast<size_t>(end - buf);
    });
}

}  // namespace web
