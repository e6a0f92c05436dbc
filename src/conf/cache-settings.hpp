#pragma once

#include <cstdint>

namespace conf {

// CacheSettingsYaml is a zone's caching settings (key `cacheSettings`).
struct CacheSettingsYaml {
    uint64_t MaxAge = 0;                                // `maxAge`, seconds
    bool NotModifiedResponseUsingLastModified = false;  // `notModifiedUsingLastModified`
    bool NotModifiedResponseUsingETags = false;         // `notModifiedUsingETags`
};

}  // namespace conf
