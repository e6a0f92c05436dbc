#pragma once

#include <chrono>
#include <cstdint>

#include "platform/http/header-map.hpp"

// Caching headers. Every write is a set that replaces earlier values.
namespace web::utils {

using TimePoint = std::chrono::system_clock::time_point;

// ZeroTime is the unset point in time (1 January of year 1, 00:00:00 UTC);
// a last-modification time equal to it switches date handling off.
TimePoint ZeroTime();

void SetNeverCacheHeader(http::HeaderMap& header);
void SetLastModifiedHeader(http::HeaderMap& header, TimePoint t);
void SetCacheHeaderWithAge(http::HeaderMap& header, uint64_t maxAge, TimePoint t);
// setCacheHeaderWithAgeAt is SetCacheHeaderWithAge with the current time given.
void setCacheHeaderWithAgeAt(http::HeaderMap& header, uint64_t maxAge, TimePoint t, TimePoint now);
// The two parts of SetCacheHeaderWithAge: Cache-Control alone, and the Age
// it sets with it when maxAge is not 0 (which AgeSeconds requires).
void SetCacheControlHeader(http::HeaderMap& header, uint64_t maxAge);
uint64_t AgeSeconds(uint64_t maxAge, TimePoint t, TimePoint now);
void SwitchToNonCachingHeaders(http::HeaderMap& header);

}  // namespace web::utils
