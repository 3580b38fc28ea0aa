#pragma once
#include <gtest/gtest.h>

#include <string>

#include "alloc_probe.h"

// Resource strings in string_resources.rc.
constexpr unsigned kText253 = 101;
constexpr unsigned kText254 = 102;
constexpr unsigned kText255 = 103;
constexpr unsigned kText600 = 104;
constexpr unsigned kMissingText = 199;

inline std::string PatternText(size_t n) {
    static const char kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kPattern[i % 62];
    }
    return text;
}

// Every test starts with fresh counts and ends by checking that no block was
// freed with anything left in it.
class ProbedTest : public ::testing::Test {
protected:
    void SetUp() override { alloc_probe::Reset(); }
    void TearDown() override {
        alloc_probe::StopFailing();
        EXPECT_EQ(alloc_probe::Get().blocksFreedDirty, 0) << "a block was freed without wiping";
    }
};
