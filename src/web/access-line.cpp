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

// The broken-down time of the last second a line was written in, per
// thread: a worker writes many lines a second.
struct secondCache {
    int64_t second = INT64_MIN;
    struct tm tm {};
};

const struct tm& utcOf(int64_t second) {
    thread_local secondCache cache;
    if (cache.second != second) {
        const time_t t = static_cast<time_t>(second);
        gmtime_r(&t, &cache.tm);
        cache.second = second;
    }
    return cache.tm;
}

// appendClock writes the time of day, 21:17:23.
void appendClock(std::string& out, const struct tm& tm) {
    appendPadded(out, static_cast<uint64_t>(tm.tm_hour), 2);
    out.push_back(':');
    appendPadded(out, static_cast<uint64_t>(tm.tm_min), 2);
    out.push_back(':');
    appendPadded(out, static_cast<uint64_t>(tm.tm_sec), 2);
}

// 2027-01-02T21:17:23.123Z
void appendRFC3339(std::string& out, std::chrono::system_clock::time_point when) {
    const int64_t ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const struct tm& tm = utcOf(second);
    appendPadded(out, static_cast<uint64_t>(tm.tm_year + 1900), 4);
    out.push_back('-');
    appendPadded(out, static_cast<uint64_t>(tm.tm_mon + 1), 2);
    out.push_back('-');
    appendPadded(out, static_cast<uint64_t>(tm.tm_mday), 2);
    out.push_back('T');
    appendClock(out, tm);
    out.push_back('.');
    appendPadded(out, static_cast<uint64_t>(ms - second * 1000), 3);
    out.push_back('Z');
}

// [02/Jan/2027:21:17:23 +0000], the common log format's time.
void appendCommonTime(std::string& out, std::chrono::system_clock::time_point when) {
    const int64_t s = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct tm& tm = utcOf(s);
    out.push_back('[');
    appendPadded(out, static_cast<uint64_t>(tm.tm_mday), 2);
    out.push_back('/');
    out.append(months[tm.tm_mon]);
    out.push_back('/');
    appendPadded(out, static_cast<uint64_t>(tm.tm_year + 1900), 4);
    out.push_back(':');
    appendClock(out, tm);
    out.append(" +0000]");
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
