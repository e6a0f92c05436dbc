#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

// Decimal digits of unsigned numbers without an allocation of their own:
// header values, durations, log times.
namespace decimal {

// MaxDigits is the length of the longest 64-bit number.
inline constexpr size_t MaxDigits = 20;

// Digits holds the decimal digits of v.
class Digits {
  public:
    explicit Digits(uint64_t v) : size(static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)) {}
    std::string_view View() const { return std::string_view(buf, size); }
    operator std::string_view() const { return View(); }

  private:
    char buf[MaxDigits];
    size_t size;
};

inline void Append(std::string& out, uint64_t v) { out.append(Digits(v).View()); }

// AppendPadded appends v with leading zeros up to width digits.
inline void AppendPadded(std::string& out, uint64_t v, size_t width) {
    const Digits d(v);
    if (d.View().size() < width) {
        out.append(width - d.View().size(), '0');
    }
    out.append(d.View());
}

}  // namespace decimal
