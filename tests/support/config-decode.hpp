#pragma once

// Decoding a configuration text in a test: the record when it must decode,
// the problem's text when it must not; either way a surprise fails the test.
#include <gtest/gtest.h>

#include <string>

#include "conf/config.hpp"

namespace conftest {

inline conf::ConfigYaml decoded(const std::string& text) {
    Result<conf::ConfigYaml> cfg = conf::DecodeConfig(text);
    EXPECT_TRUE(cfg.has_value()) << text << "\n-> " << (cfg ? "" : cfg.error().Message);
    return cfg.value_or(conf::ConfigYaml{});
}

inline std::string failure(const std::string& text) {
    Result<conf::ConfigYaml> cfg = conf::DecodeConfig(text);
    EXPECT_FALSE(cfg.has_value()) << text;
    return cfg ? std::string() : cfg.error().Message;
}

}  // namespace conftest
