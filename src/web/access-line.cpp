#include "web/access-line.hpp"

#include <time.h>

#include <charconv>
#include <cstdint>

#include "platform/linelog/escape.hpp"
#include "web/zone-answers.hpp"

namespace web {

namespace {

constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void appendNumber(std::string& out, uint64_t v) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void appendPadded(std::string& out, uint64_t v, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (int n = static_cast<int>(end - digits); n < width; ++n) {
        out.push_back('0');
    }
    out.append(digits, end);
}

// appendClock writes the time of day, 21:17:23.
void appendClock(std::string& out, const struct tm& tm) {
    appendPadded(out, static_cast<uint64_t>(tm.tm_hour), 2);
    out.push_back(':');
    appendPadded(out, static_cast<uint64_t>(tm.tm_min), 2);
    out.push_back(':');
    appendPadded(out, static_cast<uint64_t>(tm.tm_sec), 2);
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
    appendPadded(r, static_cast<uint64_t>(tm.tm_year + 1900), 4);
    r.push_back('-');
    appendPadded(r, static_cast<uint64_t>(tm.tm_mon + 1), 2);
    r.push_back('-');
    appendPadded(r, static_cast<uint64_t>(tm.tm_mday), 2);
    r.push_back('T');
    appendClock(r, tm);
    r.push_back('.');
    std::string& c = texts.common;
    c.assign(1, '[');
    appendPadded(c, static_cast<uint64_t>(tm.tm_mday), 2);
    c.push_back('/');
    c.append(months[tm.tm_mon]);
    c.push_back('/');
    appendPadded(c, static_cast<uint64_t>(tm.tm_year + 1900), 4);
    c.push_back(':');
    appendClock(c, tm);
    c.append(" +0000]");
    texts.second = second;
    return texts;
}

// 2027-01-02T21:17:23.123Z
void appendRFC3339(std::string& out, std::chrono::system_clock::time_point when) {
    const int64_t ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    out.append(textsOf(second).rfc3339);
    const auto milli = static_cast<unsigned>(ms - second * 1000);
    out.push_back(static_cast<char>('0' + milli / 100));
    out.push_back(static_cast<char>('0' + milli / 10 % 10));
    out.push_back(static_cast<char>('0' + milli % 10));
    out.push_back('Z');
}

// [02/Jan/2027:21:17:23 +0000], the common log format's time.
void appendCommonTime(std::string& out, std::chrono::system_clock::time_point when) {
    out.append(textsOf(std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count()).common);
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

void appendJSON(std::string& out, const AccessEntry& e) {
    const http::Answered& a = e.Answer;
    const http::Request& r = a.Request;
    out.append("{\"time\":\"");
    appendRFC3339(out, e.When);
    out.append("\",\"remote\":\"");
    http::AppendPeerHost(out, a.Peer);
    out.append("\",\"port\":");
    appendNumber(out, a.Peer.Port);
    out.append(",\"host\":");
    linelog::AppendJSONString(out, hostOf(r));
    out.append(",\"method\":");
    linelog::AppendJSONString(out, r.Method);
    out.append(",\"target\":");
    linelog::AppendJSONString(out, r.RequestURI);
    out.append(",\"status\":");
    appendNumber(out, static_cast<uint64_t>(a.Status));
    out.append(",\"bytes\":");
    appendNumber(out, a.Bytes);
    out.append(",\"micros\":");
    appendNumber(out, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(a.Took).count()));
    out.append(",\"userAgent\":");
    linelog::AppendJSONString(out, r.Header.Get("User-Agent"));
    out.append(asksGoGet(r) ? ",\"goGet\":true" : ",\"goGet\":false");
    out.append(",\"zone\":");
    linelog::AppendJSONString(out, e.Zone);
    out.append(",\"module\":");
    linelog::AppendJSONString(out, e.Module);
    out.append("}\n");
}

// quotedOrDash writes "-" for an absent value, as the format does.
void quotedOrDash(std::string& out, std::string_view value) {
    if (value.empty()) {
        out.append("\"-\"");
    } else {
        linelog::AppendQuotedText(out, value);
    }
}

void appendCombined(std::string& out, const AccessEntry& e) {
    const http::Answered& a = e.Answer;
    const http::Request& r = a.Request;
    http::AppendPeerHost(out, a.Peer);
    out.append(" - - ");
    appendCommonTime(out, e.When);
    out.push_back(' ');
    if (r.Method.empty() && r.RequestURI.empty()) {
        out.append("\"-\"");
    } else {
        std::string line;
        line.append(r.Method).push_back(' ');
        line.append(r.RequestURI).append(" HTTP/");
        appendNumber(line, static_cast<uint64_t>(r.ProtoMajor));
        line.push_back('.');
        appendNumber(line, static_cast<uint64_t>(r.ProtoMinor));
        linelog::AppendQuotedText(out, line);
    }
    out.push_back(' ');
    appendNumber(out, static_cast<uint64_t>(a.Status));
    out.push_back(' ');
    if (a.Bytes == 0) {
        out.push_back('-');
    } else {
        appendNumber(out, a.Bytes);
    }
    out.push_back(' ');
    quotedOrDash(out, r.Header.Get("Referer"));
    out.push_back(' ');
    quotedOrDash(out, r.Header.Get("User-Agent"));
    out.append(" host=");
    linelog::AppendQuotedText(out, hostOf(r));
    out.append(" port=");
    appendNumber(out, a.Peer.Port);
    out.append(" micros=");
    appendNumber(out, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(a.Took).count()));
    out.append(asksGoGet(r) ? " goGet=true zone=" : " goGet=false zone=");
    linelog::AppendQuotedText(out, e.Zone);
    out.append(" module=");
    linelog::AppendQuotedText(out, e.Module);
    out.push_back('\n');
}

}  // namespace

void AppendAccessLine(std::string& out, conf::AccessLogFormat format, const AccessEntry& e) {
    if (format == conf::AccessLogFormat::Combined) {
        appendCombined(out, e);
    } else {
        appendJSON(out, e);
    }
}

}  // namespace web
