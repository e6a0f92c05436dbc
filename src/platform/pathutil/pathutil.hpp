#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Lexical slash-path operations on byte strings; no file system access.
namespace pathutil {

// Clean resolves repeated slashes, "." and ".." elements; "" becomes ".".
std::string Clean(std::string_view path);

// AppendClean appends Clean(path) to out; path must not view into out.
void AppendClean(std::string& out, std::string_view path);

// Join skips leading empty elements, joins the rest with "/" and cleans the
// result; all elements empty gives "".
std::string Join(std::initializer_list<std::string_view> elements);

// AppendJoin appends Join(elements) to out; no element may view into out.
void AppendJoin(std::string& out, std::initializer_list<std::string_view> elements);

// TrimLeadingSlashes removes every "/" at the start.
std::string_view TrimLeadingSlashes(std::string_view path);

}  // namespace pathutil
