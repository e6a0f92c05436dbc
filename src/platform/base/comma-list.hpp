#pragma once

#include <string_view>

// Header values that are lists: Range, If-Match, If-None-Match.
namespace commalist {

// ForEachItem calls f with each piece of list between commas, in order;
// empty pieces included, quotes protecting nothing. The pieces view into
// list.
template <typename F>
constexpr void ForEachItem(std::string_view list, F&& f) {
    size_t from = 0;
    while (true) {
        const size_t comma = list.find(',', from);
        f(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) {
            return;
        }
        from = comma + 1;
    }
}

}  // namespace commalist
