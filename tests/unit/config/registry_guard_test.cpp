// Other tests rely on the guard to leave the registry as it found it.
#include "core/unique_handle.h"
#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const HKEY kRoot = HKEY_LOCAL_MACHINE;
const std::string kBase = "SOFTWARE\\CdAuditTests\\Guard";

using Bytes = std::vector<BYTE>;

// Equality covers presence, type and bytes together, so a value put back with the right bytes
// under another type still fails the comparison.
struct Stored {
    bool exists = false;
    DWORD type = REG_NONE;
    Bytes data;
    bool operator==(const Stored&) const = default;
};

// A key that can't be opened and a value that can't be read both come back with exists false.
Stored Read(const std::string& key, const char* name) {
    Stored stored;
    kw::UniqueHkey handle;
    if (RegOpenKeyExA(kRoot, key.c_str(), 0, KEY_READ, handle.Put()) != ERROR_SUCCESS) {
        return stored;
    }
    // A value longer than 64 bytes makes the query fail with ERROR_MORE_DATA, so it would be
    // reported as not existing. Enlarge this before planting longer data.
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    if (RegQueryValueExA(handle.Get(), name, nullptr, &stored.type, buffer, &size) ==
        ERROR_SUCCESS) {
        stored.exists = true;
        stored.data.assign(buffer, buffer + size);
    }
    return stored;
}

bool Exists(const std::string& key) {
    kw::UniqueHkey handle;
    if (RegOpenKeyExA(kRoot, key.c_str(), 0, KEY_READ, handle.Put()) != ERROR_SUCCESS) {
        return false;
    }
    return true;
}

// Sets a value with the plain API, outside any guard.
void Plant(const std::string& key, const char* name, DWORD type, const Bytes& data) {
    kw::UniqueHkey handle;
    // Missing parent keys are created along the way, so a nested path can be planted in one call.
    // A failed assertion leaves this helper only; the calling test runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(kRoot, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, handle.Put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(handle.Get(), name, 0, type, data.data(),
                                            static_cast<DWORD>(data.size())));
}

class RegistryGuardTest : public testing::Test {
protected:
    // Clears what an aborted run may have left. The result is ignored because the key is normally
    // missing.
    void SetUp() override { RegDeleteTreeA(kRoot, kBase.c_str()); }
    void TearDown() override { RegDeleteTreeA(kRoot, kBase.c_str()); }
};

TEST_F(RegistryGuardTest, ValuesComeBackAsTheyWere) {
    Plant(kBase, "kept", REG_BINARY, {1, 2, 3});
    Plant(kBase, "dropped", REG_SZ, {'o', 'l', 'd', 0});
    const Stored kept = Read(kBase, "kept");
    const Stored dropped = Read(kBase, "dropped");
    {
        RegistryGuard guard;
        // The value goes from {1, 2, 3} to a string to a number. Restoring must return to the
        // first state, not to the string in between.
        ASSERT_TRUE(guard.SetString(kBase, "kept", "new"));
        ASSERT_TRUE(guard.SetDword(kBase, "kept", 7)); // a second change to the same value
        ASSERT_TRUE(guard.DeleteValue(kBase, "dropped"));
        ASSERT_TRUE(guard.SetDword(kBase, "added", 9));
        EXPECT_EQ((Stored{true, REG_DWORD, {7, 0, 0, 0}}), Read(kBase, "kept"));
        EXPECT_FALSE(Read(kBase, "dropped").exists);
    }
    EXPECT_EQ(kept, Read(kBase, "kept"));
    EXPECT_EQ(dropped, Read(kBase, "dropped"));
    EXPECT_FALSE(Read(kBase, "added").exists);
}

TEST_F(RegistryGuardTest, StringsWithoutTerminatorKeepTheirLength) {
    RegistryGuard guard;
    // The length 2 leaves out the zero, so the guard is handed just 'a' and 'b'.
    ASSERT_TRUE(guard.SetValue(kBase, "s", REG_SZ, "ab\0", 2));
    kw::UniqueHkey handle;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(kRoot, kBase.c_str(), 0, KEY_READ, handle.Put()));
    // With no data buffer the wide query reports only the stored size: 2 characters of 2 bytes
    // give 4, and an added terminator would make it 6.
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(handle.Get(), L"s", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(4u, size) << "two UTF-16 characters, no terminator";
}

TEST_F(RegistryGuardTest, KeysItCreatedGoAgain) {
    // Makes the base key exist before the guard does, so the last check can tell keys the guard
    // created from one it merely found.
    Plant(kBase, "x", REG_DWORD, {1, 0, 0, 0});
    {
        RegistryGuard guard;
        ASSERT_TRUE(guard.SetDword(kBase + "\\New\\Deeper", "v", 1));
        EXPECT_TRUE(Exists(kBase + "\\New\\Deeper"));
    }
    EXPECT_FALSE(Exists(kBase + "\\New"));
    EXPECT_TRUE(Exists(kBase));
}

TEST_F(RegistryGuardTest, ADeletedTreeReturnsWithoutWhatTheTestAddedToIt) {
    const std::string tree = kBase + "\\Tree";
    Plant(tree, "top", REG_SZ, {'t', 0});
    Plant(tree + "\\Child", "inner", REG_BINARY, {5, 6});
    {
        RegistryGuard guard;
        ASSERT_TRUE(guard.DeleteKey(tree));
        EXPECT_FALSE(Exists(tree));
        // Goes through the plain API, so the guard isn't told of this key and has to clear the
        // tree before putting the old one back.
        Plant(tree + "\\Stray", "s", REG_DWORD, {1, 0, 0, 0}); // made by the code under test
    }
    EXPECT_EQ((Stored{true, REG_SZ, {'t', 0}}), Read(tree, "top"));
    EXPECT_EQ((Stored{true, REG_BINARY, {5, 6}}), Read(tree + "\\Child", "inner"));
    EXPECT_FALSE(Exists(tree + "\\Stray"));
}

TEST_F(RegistryGuardTest, AMissingKeyDeletedStaysMissingWithItsParents) {
    {
        RegistryGuard guard;
        // Deleting a key that doesn't exist must succeed and still be remembered: Plant then
        // creates the base key, A and B, and all three have to go.
        ASSERT_TRUE(guard.DeleteKey(kBase + "\\A\\B"));
        Plant(kBase + "\\A\\B", "v", REG_DWORD, {1, 0, 0, 0});
    }
    EXPECT_FALSE(Exists(kBase));
}

} // namespace
