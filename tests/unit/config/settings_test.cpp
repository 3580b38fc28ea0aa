// Product settings read from the real registry of the test prefix.
#include "config/settings.h"

#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool AllZero(const std::vector<char>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; });
}

// How a test leaves the product key before a read.
struct ValueSetup {
    // Absent keeps the product key and lacks only the value, while KeyMissing removes the key
    // itself, so a read fails at a different step. The type and bytes matter for Stored alone.
    enum Kind { Absent, KeyMissing, Stored } kind = Stored;
    DWORD type = REG_NONE;
    std::string bytes;
};

bool Apply(RegistryGuard& registry, const char* valueName, const ValueSetup& setup) {
    switch (setup.kind) {
    case ValueSetup::KeyMissing:
        return registry.DeleteKey(kProductKey);
    case ValueSetup::Absent:
        // Writing another value first makes sure the key exists; otherwise this case could turn
        // into KeyMissing unnoticed.
        return registry.SetDword(kProductKey, "Unrelated", 1) &&
               registry.DeleteValue(kProductKey, valueName);
    case ValueSetup::Stored:
        // The byte count goes in as it stands, so each case decides for itself whether a string
        // has its terminator.
        return registry.SetValue(kProductKey, valueName, setup.type, setup.bytes.data(),
                                 static_cast<DWORD>(setup.bytes.size()));
    }
    // Reached only with a kind outside the enumerators; false then fails the caller's assertion.
    return false;
}

std::string Dword(uint32_t n) {
    // Passing the length keeps zero bytes that a plain C string would lose: Dword(1) is the four
    // bytes 01 00 00 00 on little-endian Windows.
    return std::string(reinterpret_cast<const char*>(&n), sizeof(n));
}

struct NumberCase {
    const char* name;
    ValueSetup setup;
    uint32_t expected;
};

TEST(ReadIsoSave, TakesAnyValueOfAtMostFourBytesAsALittleEndianNumber) {
    // Missing and oversized data give 0, just like a stored 0. The low half of the eight-byte case
    // is 1, so a read that merely cut the value short would return 1 and fail. The one-byte case
    // needs the other three bytes of the result to be zero.
    const NumberCase cases[] = {
        {"dword 1 keeps captures", {ValueSetup::Stored, REG_DWORD, Dword(1)}, 1},
        {"dword 0 deletes them", {ValueSetup::Stored, REG_DWORD, Dword(0)}, 0},
        {"large dword", {ValueSetup::Stored, REG_DWORD, Dword(0x80000001u)}, 0x80000001u},
        {"absent value", {ValueSetup::Absent, REG_NONE, ""}, 0},
        {"missing product key", {ValueSetup::KeyMissing, REG_NONE, ""}, 0},
        {"eight bytes", {ValueSetup::Stored, REG_QWORD, Dword(1) + Dword(0)}, 0},
        {"five bytes", {ValueSetup::Stored, REG_BINARY, std::string("\x01\x00\x00\x00\x00", 5)}, 0},
        {"one byte", {ValueSetup::Stored, REG_BINARY, std::string("\x01", 1)}, 1},
        // The digit and its terminator: 0x30 is not zero, so captures stay.
        {"text \"0\"", {ValueSetup::Stored, REG_SZ, std::string("0", 2)}, 48},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so its destructor undoes this case before the next one
        // is applied.
        RegistryGuard registry;
        ASSERT_TRUE(Apply(registry, kIsoSaveValue, c.setup));
        EXPECT_EQ(ReadIsoSave(), c.expected);
    }
}

TEST(ReadIsoSave, ReadsAfreshAtEveryCall) {
    RegistryGuard registry;
    ASSERT_TRUE(registry.SetDword(kProductKey, kIsoSaveValue, 1));
    EXPECT_EQ(ReadIsoSave(), 1u);
    // A result remembered from the first call would still be 1 in the check below.
    ASSERT_TRUE(registry.SetDword(kProductKey, kIsoSaveValue, 0));
    EXPECT_EQ(ReadIsoSave(), 0u);
}

TEST(ReadDecoderTimeout, FallsBackToTheDefaultWhenAbsentOrZero) {
    // Here a stored 0 counts as unset, unlike in ReadIsoSave, where 0 is a valid answer. The
    // eight-byte case starts with a 5 to show that its low half isn't used.
    const NumberCase cases[] = {
        {"five seconds", {ValueSetup::Stored, REG_DWORD, Dword(5)}, 5},
        {"one second", {ValueSetup::Stored, REG_DWORD, Dword(1)}, 1},
        {"zero", {ValueSetup::Stored, REG_DWORD, Dword(0)}, kDefaultDecoderTimeoutSeconds},
        {"absent value", {ValueSetup::Absent, REG_NONE, ""}, kDefaultDecoderTimeoutSeconds},
        {"missing product key",
         {ValueSetup::KeyMissing, REG_NONE, ""},
         kDefaultDecoderTimeoutSeconds},
        {"eight bytes",
         {ValueSetup::Stored, REG_QWORD, Dword(5) + Dword(0)},
         kDefaultDecoderTimeoutSeconds},
    };
    // The cases compare against this same constant, so they would still pass if it changed; this
    // line pins the number itself.
    EXPECT_EQ(kDefaultDecoderTimeoutSeconds, 600u);
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryGuard registry;
        ASSERT_TRUE(Apply(registry, kDecoderTimeoutValue, c.setup));
        EXPECT_EQ(ReadDecoderTimeout(), c.expected);
    }
}

TEST(ReadInstallFolder, NullBufferGivesZeroWithoutReading) {
    RegistryGuard registry;
    // With a readable value in place, the 0 below can only come from the null buffer.
    ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, "C:\\Apps\\Audit"));
    EXPECT_EQ(ReadInstallFolder(nullptr, 1024), 0);
}

TEST(ReadInstallFolder, ReadsTheValueFollowedByZeros) {
    RegistryGuard registry;
    ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, "C:\\Program Files\\Au dit"));
    // The filler isn't zero, so zeros found after the call were written by the call.
    std::vector<char> buffer(1024, '\xAA');
    ASSERT_EQ(ReadInstallFolder(buffer.data(), 1024), 1);
    EXPECT_STREQ(buffer.data(), "C:\\Program Files\\Au dit");
    // The path has 23 characters, so index 23 is its terminator and the check runs from there to
    // the end of the buffer.
    EXPECT_TRUE(std::all_of(buffer.begin() + 23, buffer.end(), [](char c) { return c == 0; }));
}

struct FolderCase {
    const char* name;
    ValueSetup setup;
    // Both the real length of the buffer and the size passed to the function.
    uint32_t size;
    int expected;
    std::string text; // what the buffer holds on success
};

TEST(ReadInstallFolder, LeavesTheWholeBufferZeroWhenTheValueCannotServeAsAPath) {
    // All 1,024 bytes are used and none is zero. Replacing the last one with a terminator, as a
    // later case does, leaves 1,023 characters and makes the value acceptable. An empty value
    // succeeds too, so only the return value tells it from a missing one.
    const std::string full(1024, 'x');
    const FolderCase cases[] = {
        {"missing product key", {ValueSetup::KeyMissing, REG_NONE, ""}, 1024, 0, ""},
        {"missing value", {ValueSetup::Absent, REG_NONE, ""}, 1024, 0, ""},
        {"longer than the buffer", {ValueSetup::Stored, REG_SZ, "C:\\Apps\\Audit"}, 8, 0, ""},
        // Fills the buffer with no room for a terminator.
        {"1,024 bytes without terminator", {ValueSetup::Stored, REG_SZ, full}, 1024, 0, ""},
        {"terminator in the last byte",
         {ValueSetup::Stored, REG_SZ, full.substr(0, 1023) + std::string(1, '\0')},
         1024,
         1,
         full.substr(0, 1023)},
        {"empty value", {ValueSetup::Stored, REG_SZ, std::string(1, '\0')}, 1024, 1, ""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryGuard registry;
        ASSERT_TRUE(Apply(registry, kInstallFolderValue, c.setup));
        std::vector<char> buffer(c.size, '\xAA');
        EXPECT_EQ(ReadInstallFolder(buffer.data(), c.size), c.expected);
        if (c.expected == 0) {
            // A value rejected after it was copied must not leave part of itself behind, nor any
            // filler.
            EXPECT_TRUE(AllZero(buffer));
        } else {
            // The string is built up to the first zero, so this relies on a successful read having
            // terminated the buffer.
            EXPECT_EQ(std::string(buffer.data()), c.text);
        }
    }
}

} // namespace
