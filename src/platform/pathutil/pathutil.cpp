#include "platform/pathutil/pathutil.hpp"

#include <vector>

namespace pathutil {

std::string Clean(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> kept;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) {
            j = path.size();
        }
        std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") {
            continue;
        }
        if (elem == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(elem);
            }
            continue;
        }
        kept.push_back(elem);
    }
    std::string out;
    out.reserve(path.size() + 1);
    if (rooted) {
        out.push_back('/');
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) {
            out.push_back('/');
        }
        out.append(kept[k]);
    }
    if (out.empty()) {
        out = ".";
    }
    return out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
    auto it = elements.begin();
    while (it != elements.end() && it->empty()) {
        ++it;
    }
    if (it == elements.end()) {
        return "";
    }
    std::string joined(*it);
    for (++it; it != elements.end(); ++it) {
        joined.push_back('/');
        joined.append(*it);
    }
    return Clean(joined);
}

std::string_view TrimLeadingSlashes(std::string_view path) {
    size_t n = path.find_first_not_of('/');
    return n == std::string_view::npos ? std::string_view{} : path.substr(n);
}

}  // namespace pathutil
