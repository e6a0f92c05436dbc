#include "platform/pathutil/pathutil.hpp"

#include <cstring>

namespace pathutil {

namespace {

// cleanTail cleans s[from:] where it stands. The cleaned form is never
// longer than its input (but for "" becoming "."), and every byte is
// written at or before the place it is read from, so one pass over one
// buffer does it without a list of elements or a second string.
void cleanTail(std::string& s, size_t from) {
    const size_t n = s.size();
    if (from == n) {
        s.push_back('.');
        return;
    }
    char* p = s.data() + from;
    const size_t len = n - from;
    const bool rooted = p[0] == '/';
    size_t r = 0;       // next byte to read
    size_t w = 0;       // next byte to write
    size_t dotdot = 0;  // output before this is ".." elements (or the root), never backed over
    if (rooted) {
        w = 1;
        r = 1;
        dotdot = 1;
    }
    while (r < len) {
        if (p[r] == '/') {
            ++r;
        } else if (p[r] == '.' && (r + 1 == len || p[r + 1] == '/')) {
            ++r;
        } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == len || p[r + 2] == '/')) {
            r += 2;
            if (w > dotdot) {
                --w;
                while (w > dotdot && p[w] != '/') {
                    --w;
                }
            } else if (!rooted) {
                if (w > 0) {
                    p[w++] = '/';
                }
                p[w++] = '.';
                p[w++] = '.';
                dotdot = w;
            }
        } else {
            if ((rooted && w != 1) || (!rooted && w != 0)) {
                p[w++] = '/';
            }
            // An element moves as a whole, and not at all while nothing
            // before it has been dropped.
            size_t end = r;
            while (end < len && p[end] != '/') {
                ++end;
            }
            if (w != r) {
                std::memmove(p + w, p + r, end - r);
            }
            w += end - r;
            r = end;
        }
    }
    if (w == 0) {
        p[w++] = '.';
    }
    s.resize(from + w);
}

}  // namespace

std::string Clean(std::string_view path) {
    std::string out;
    AppendClean(out, path);
    return out;
}

void AppendClean(std::string& out, std::string_view path) {
    const size_t from = out.size();
    out.append(path);
    cleanTail(out, from);
}

std::string Join(std::initializer_list<std::string_view> elements) {
    std::string out;
    AppendJoin(out, elements);
    return out;
}

void AppendJoin(std::string& out, std::initializer_list<std::string_view> elements) {
    auto it = elements.begin();
    while (it != elements.end() && it->empty()) {
        ++it;
    }
    if (it == elements.end()) {
        return;
    }
    size_t size = it->size();
    for (auto rest = it + 1; rest != elements.end(); ++rest) {
        size += 1 + rest->size();
    }
    const size_t from = out.size();
    out.reserve(from + size);
    out.append(*it);
    for (++it; it != elements.end(); ++it) {
        out.push_back('/');
        out.append(*it);
    }
    cleanTail(out, from);
}

std::string_view TrimLeadingSlashes(std::string_view path) {
    size_t n = path.find_first_not_of('/');
    return n == std::string_view::npos ? std::string_view{} : path.substr(n);
}

}  // namespace pathutil
