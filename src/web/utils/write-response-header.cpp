/*
 * Sends a response's status line, with a short uncached plain-text body when a message is given
 * and the method is neither HEAD nor OPTIONS, and returns true only when the caller may still
 * write a body.
 */
#include <charconv>
#include <string>

#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"

namespace web::utils {

bool WriteResponseHeaderCanWriteBody(std::string_view method, http::ResponseWriter& w, int status,
                                     std::string_view message) {
    const bool bodyAllowed = method != "HEAD" && method != "OPTIONS";
    const bool sendMessage = bodyAllowed && !message.empty();
    if (sendMessage) {
        http::HeaderMap& h = w.Header();
        h.Set("Content-Type", "text/plain; charset=utf-8");
        h.Set("X-Content-Type-Options", "nosniff");
        char buf[24];
        // The 2 counts the CRLF appended below: an 18-byte message announces 20.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, message.size() + 2);
        (void)ec;
        h.Set("Content-Length", std::string_view(buf, static_cast<size_t>(end - buf)));
        SetNeverCacheHeader(h);
    }
    w.WriteHeader(status);
    if (sendMessage) {
        std::string body;
        body.reserve(message.size() + 2);
        body.append(message).append("\r\n");
        (void)w.Write(body);
        return false;
    }
    return bodyAllowed;
}

}  // namespace web::utils
