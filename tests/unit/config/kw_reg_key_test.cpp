/*
 * Exercises CKwRegKey on a key of its own under HKEY_LOCAL_MACHINE. Values are planted through the
 * registry guard and read back with direct Windows calls, so the class is never checked against
 * itself. The fixture deletes the key before each test; a test then plants values or creates the
 * key before it opens an object. The methods return 1 for success and 0 for failure, also on an
 * object that holds no key.
 */
#include "config/kw_reg_key.h"
#include "core/unique_handle.h"
#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char kTestKey[] = "SOFTWARE\\CdAuditTests\\RegKey";
constexpr REGSAM kReadAccess = 0x20019;

using Bytes = std::vector<unsigned char>;

// Copies embedded and final zeros too: std::string("abc", 4) gives four bytes, the last being the
// terminator.
Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// What the test key holds, as stored (strings in UTF-16): type and bytes, or nothing.
struct Stored {
    bool exists = false;
    DWORD type = REG_NONE;
    Bytes data;
};

// Uses the wide query because the ANSI one would convert strings, and the tests want the stored
// UTF-16 bytes. A missing key, a missing value and data of more than 64 bytes all leave exists
// false.
Stored ReadStored(const char* name) {
    Stored stored;
    kw::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        return stored;
    }
    // Widens character by character, which is right for the plain ASCII names used here but not
    // for others.
    const std::wstring wideName(name, name + strlen(name));
    unsigned char buffer[64] = {};
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &stored.type, buffer, &size) ==
        ERROR_SUCCESS) {
        stored.exists = true;
        stored.data.assign(buffer, buffer + size);
    }
    return stored;
}

// Opens the key for reading and lets the handle close itself, so a key that exists but can't be
// read also counts as missing.
bool SubKeyExists(const std::string& path) {
    kw::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        return false;
    }
    return true;
}

class RegKeyTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(guard.DeleteKey(kTestKey)); }

    // A failed ASSERT in this helper ends the helper, not the test that called it; the test is
    // still marked as failed.
    void Put(const char* name, DWORD type, const Bytes& data) {
        ASSERT_TRUE(
            guard.SetValue(kTestKey, name, type, data.data(), static_cast<DWORD>(data.size())));
    }

    // The test key with full access: the writing operations need it.
    void CreateTestKey(CKwRegKey& key) { ASSERT_EQ(1, key.Create(HKEY_LOCAL_MACHINE, kTestKey)); }

    RegistryGuard guard;
};

TEST_F(RegKeyTest, OpenAndCloseFollowTheKeysExistence) {
    CKwRegKey key;
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(nullptr, key.GetHandle());

    EXPECT_EQ(0, key.Open(HKEY_LOCAL_MACHINE, kTestKey)) << "the key doesn't exist yet";
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(nullptr, key.GetHandle());

    Put("v", REG_DWORD, {7, 0, 0, 0});
    ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_TRUE(key.IsOpen());
    // Keeps the raw handle value beyond Close, to ask Windows below whether it was really
    // released.
    const HKEY held = key.GetHandle();
    ASSERT_NE(nullptr, held);

    key.Close();
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(nullptr, key.GetHandle());
    DWORD size = 0;
    // Nothing may open a handle between Close and this query: Windows could hand out the same
    // value again and the call would no longer fail as expected.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(held, "v", nullptr, nullptr, nullptr, &size))
        << "Close must release the handle";

    key.Close(); // a second Close is harmless
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(nullptr, key.GetHandle());
}

// A failed Open must not cost the object the key it already holds: same handle, still usable for
// queries.
TEST_F(RegKeyTest, FailedOpenOnAnOpenObjectKeepsTheHeldKey) {
    Put("v", REG_DWORD, {7, 0, 0, 0});
    CKwRegKey key;
    ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
    const HKEY held = key.GetHandle();

    EXPECT_EQ(0, key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\CdAuditTests\\RegKey\\Missing"));
    EXPECT_TRUE(key.IsOpen());
    EXPECT_EQ(held, key.GetHandle());
    DWORD number = 0;
    EXPECT_EQ(1, key.QueryDword("v", &number));
    EXPECT_EQ(7u, number);
}

TEST_F(RegKeyTest, CreateMakesTheKeyAndRefusesOnAnOpenObject) {
    CKwRegKey key;
    ASSERT_EQ(1, key.Create(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_TRUE(key.IsOpen());
    EXPECT_TRUE(SubKeyExists(kTestKey));
    ASSERT_EQ(1, key.SetDword("v", 5u));

    const HKEY held = key.GetHandle();
    // Create refuses on an open object before it touches the registry: the other key isn't made
    // and the held one stays.
    EXPECT_EQ(0, key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\CdAuditTests\\RegKey\\Other"));
    EXPECT_FALSE(SubKeyExists("SOFTWARE\\CdAuditTests\\RegKey\\Other"));
    EXPECT_TRUE(key.IsOpen());
    EXPECT_EQ(held, key.GetHandle());
    DWORD number = 0;
    EXPECT_EQ(1, key.QueryDword("v", &number)) << "the held key must still work";
    EXPECT_EQ(5u, number);

    // An existing key is opened, not reported as an error.
    CKwRegKey again;
    EXPECT_EQ(1, again.Create(HKEY_LOCAL_MACHINE, kTestKey));
}

// The check works without keeping a handle, so the object can be asked before and after the key
// appears and stays closed.
TEST_F(RegKeyTest, KeyExistsLeavesAClosedObjectClosed) {
    CKwRegKey key;
    EXPECT_EQ(0, key.KeyExists(HKEY_LOCAL_MACHINE, kTestKey));
    Put("v", REG_DWORD, {1, 0, 0, 0});
    EXPECT_EQ(1, key.KeyExists(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(nullptr, key.GetHandle());
}

// The value's bytes are copied whatever their type, and the rest of the given size is zero. The 4
// bytes of "short" leave 4 zeros after them; "long" has 11 bytes for a size of 8, so it fails and
// leaves 8 zeros. A value of exactly 8 bytes succeeds without a terminator, so a caller can't
// count on one.
TEST_F(RegKeyTest, QueryStringCopiesRawBytesAndZeroFillsOnFailure) {
    Put("short", REG_SZ, BytesOf(std::string("abc", 4)));
    Put("exact", REG_BINARY, {'w', 'x', 'y', 'z', 'q', 'r', 's', 't'});
    Put("binary", REG_BINARY, {0x00, 0xFF, 0x10});
    Put("dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12});
    Put("long", REG_SZ, BytesOf(std::string("0123456789", 11)));

    struct Case {
        const char* value;
        int result;
        Bytes buffer; // the first 8 bytes after the call
    };
    const Case cases[] = {
        {"short", 1, {'a', 'b', 'c', 0, 0, 0, 0, 0}},
        {"exact", 1, {'w', 'x', 'y', 'z', 'q', 'r', 's', 't'}}, // no room for, and no, terminator
        {"binary", 1, {0x00, 0xFF, 0x10, 0, 0, 0, 0, 0}},
        {"dword", 1, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
        {"long", 0, Bytes(8, 0)},    // longer than the buffer: nothing of it left behind
        {"missing", 0, Bytes(8, 0)}, // no such value
    };
    CKwRegKey key;
    ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char buffer[12];
        // The pattern tells zeros written by the call from bytes never touched. The call is told 8
        // of the 12 bytes, so the last 4 must keep it.
        memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(c.result, key.QueryString(c.value, reinterpret_cast<char*>(buffer), 8));
        EXPECT_EQ(c.buffer, Bytes(buffer, buffer + 8));
        EXPECT_EQ(Bytes(4, 0xCC), Bytes(buffer + 8, buffer + 12)) << "wrote past the given size";
    }
}

TEST_F(RegKeyTest, QueryStringOnAClosedObjectZeroFillsTheBuffer) {
    Put("short", REG_SZ, BytesOf(std::string("abc", 4)));
    CKwRegKey key;
    unsigned char buffer[10];
    // A closed object has to clear the 8 bytes it was given as well, and must leave the 2 behind
    // them alone.
    memset(buffer, 0xCC, sizeof buffer);
    EXPECT_EQ(0, key.QueryString("short", reinterpret_cast<char*>(buffer), 8));
    EXPECT_EQ(Bytes(8, 0), Bytes(buffer, buffer + 8));
    EXPECT_EQ(Bytes(2, 0xCC), Bytes(buffer + 8, buffer + 10));
}

// The size decides, not the type. Up to four bytes are taken as a little-endian number with the
// missing high bytes zero: 01 02 03 gives 0x030201, and the string "1" gives its character code
// 0x31 = 49. Longer data fails and sets the number to 0.
TEST_F(RegKeyTest, QueryDwordTakesAnyValueOfAtMostFourBytes) {
    struct Case {
        const char* what;
        DWORD type;
        Bytes data;
        int result;
        DWORD number;
    };
    const Case cases[] = {
        {"REG_DWORD", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 1, 0x12345678},
        {"one-byte binary", REG_BINARY, {0x01}, 1, 1},
        {"three-byte binary, little-endian", REG_BINARY, {0x01, 0x02, 0x03}, 1, 0x030201},
        {"REG_SZ \"1\" is its character code", REG_SZ, {'1', 0}, 1, 49},
        {"REG_SZ \"0\" is not zero", REG_SZ, {'0', 0}, 1, 48},
        {"five bytes", REG_BINARY, {1, 2, 3, 4, 5}, 0, 0},
        {"eight-byte REG_QWORD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("n", c.type, c.data);
        CKwRegKey key;
        ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
        // A nonzero start value shows that failure really writes 0 and that short values don't
        // keep old upper bytes.
        DWORD number = 0xDEADBEEF;
        EXPECT_EQ(c.result, key.QueryDword("n", &number));
        EXPECT_EQ(c.number, number);
    }

    CKwRegKey key;
    ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
    DWORD number = 0xDEADBEEF;
    EXPECT_EQ(0, key.QueryDword("missing", &number));
    EXPECT_EQ(0u, number);

    // The value "n" still exists at this point, so the failure comes from the object being closed
    // and not from a missing value.
    CKwRegKey closed;
    number = 0xDEADBEEF;
    EXPECT_EQ(0, closed.QueryDword("n", &number));
    EXPECT_EQ(0u, number);
}

// Each writing operation, applied to value "w" with the data it stores.
struct Writer {
    // The type and data are what the registry should hold afterwards. Delete operations reuse this
    // struct with REG_NONE and no data, as they store nothing.
    const char* what;
    std::function<int(CKwRegKey&)> write;
    DWORD type;
    Bytes data;
};

std::vector<Writer> Writers() {
    // Static, because the last lambda passes its address when it runs, long after this function
    // has returned.
    static const DWORD number = 0x0A0B0C0D;
    return {
        {"SetString",
         [](CKwRegKey& k) { return k.SetString("w", "abc"); },
         REG_SZ,
         {'a', 0, 'b', 0, 'c', 0, 0, 0}},
        // Exactly the bytes given, no terminator. (The registry itself adds one
        // when the byte after the data is zero, so the data here goes on.)
        {"SetStringBytes",
         [](CKwRegKey& k) { return k.SetStringBytes("w", "abc", 2); },
         REG_SZ,
         {'a', 0, 'b', 0}},
        {"SetBinary",
         [](CKwRegKey& k) { return k.SetBinary("w", "\x00\x01\x02", 3); },
         REG_BINARY,
         {0, 1, 2}},
        {"SetDword by value",
         [](CKwRegKey& k) { return k.SetDword("w", 0x01020304u); },
         REG_DWORD,
         {4, 3, 2, 1}},
        {"SetDword by pointer",
         [](CKwRegKey& k) { return k.SetDword("w", &number); },
         REG_DWORD,
         {0x0D, 0x0C, 0x0B, 0x0A}},
    };
}

// Each writer overwrites the value left by the one before. The two DWORD writers use different
// numbers, so a leftover can't pass for a successful write. Strings are given as ANSI and stored
// as UTF-16: "abc" with its terminator takes 8 bytes.
TEST_F(RegKeyTest, WritersStoreTheirTypeAndBytes) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.what);
        CKwRegKey key;
        CreateTestKey(key);
        EXPECT_EQ(1, w.write(key));
        const Stored stored = ReadStored("w");
        EXPECT_TRUE(stored.exists);
        EXPECT_EQ(w.type, stored.type);
        EXPECT_EQ(w.data, stored.data);
    }
}

TEST_F(RegKeyTest, WritersFailWhenBothAttemptsAreRefused) {
    // A key opened with the default read access: the registry refuses every write.
    Put("w", REG_DWORD, {9, 0, 0, 0});
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.what);
        CKwRegKey key;
        ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
        EXPECT_EQ(0, w.write(key));
        // Read back after each refusal: neither the type nor the bytes of the existing value may
        // have changed.
        const Stored stored = ReadStored("w");
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), stored.type);
        EXPECT_EQ(Bytes({9, 0, 0, 0}), stored.data);
    }
}

TEST_F(RegKeyTest, AccessMaskDecidesWhatOpenAllows) {
    Put("w", REG_DWORD, {9, 0, 0, 0});
    CKwRegKey key;
    // The mask must be set before Open, which uses it when it asks for the key.
    key.SetAccessMask(KEY_ALL_ACCESS);
    ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_EQ(1, key.SetDword("w", 3u));
    EXPECT_EQ(Bytes({3, 0, 0, 0}), ReadStored("w").data);

    key.SetAccessMask(kReadAccess);
    // This Open succeeds on an object that is already open and replaces the held key: the next
    // write is refused, although the earlier handle allowed it.
    ASSERT_EQ(1, key.Open(HKEY_LOCAL_MACHINE, kTestKey));
    EXPECT_EQ(0, key.SetDword("w", 4u));
    EXPECT_EQ(Bytes({3, 0, 0, 0}), ReadStored("w").data);
}

TEST_F(RegKeyTest, NothingOnAClosedObjectTouchesTheRegistry) {
    Put("keep", REG_DWORD, {1, 0, 0, 0});
    const std::string sub = std::string(kTestKey) + "\\Sub";
    // Planted so that DeleteSubKey has something to delete; otherwise its failure would prove
    // nothing.
    ASSERT_TRUE(guard.SetDword(sub, "x", 1));

    std::vector<Writer> operations = Writers();
    operations.push_back(
        {"DeleteValue", [](CKwRegKey& k) { return k.DeleteValue("keep"); }, REG_NONE, {}});
    operations.push_back(
        {"DeleteSubKey", [](CKwRegKey& k) { return k.DeleteSubKey("Sub"); }, REG_NONE, {}});
    for (const Writer& op : operations) {
        SCOPED_TRACE(op.what);
        // A new object that was never opened: the operation must return 0 and leave "keep" and the
        // subkey in place, and "w" must not appear.
        CKwRegKey key;
        EXPECT_EQ(0, op.write(key));
        EXPECT_FALSE(ReadStored("w").exists);
        EXPECT_TRUE(ReadStored("keep").exists);
        EXPECT_TRUE(SubKeyExists(sub));
    }
}

TEST_F(RegKeyTest, DeleteValueAndDeleteSubKey) {
    Put("gone", REG_DWORD, {1, 0, 0, 0});
    const std::string leaf = std::string(kTestKey) + "\\Leaf";
    const std::string parent = std::string(kTestKey) + "\\Parent";
    ASSERT_TRUE(guard.SetDword(leaf, "x", 1));
    ASSERT_TRUE(guard.SetDword(parent + "\\Child", "x", 1));

    CKwRegKey key;
    // The key exists by now through the planted values, so this opens it with the access that
    // deleting needs.
    CreateTestKey(key);
    EXPECT_EQ(1, key.DeleteValue("gone"));
    EXPECT_FALSE(ReadStored("gone").exists);
    // Deleting what is already gone is reported as a failure, for values here and for subkeys
    // below.
    EXPECT_EQ(0, key.DeleteValue("gone"));

    EXPECT_EQ(1, key.DeleteSubKey("Leaf"));
    EXPECT_FALSE(SubKeyExists(leaf));
    EXPECT_EQ(0, key.DeleteSubKey("Leaf"));
    // Deletion isn't recursive: "Parent" holds "Child", so the call fails and both stay.
    EXPECT_EQ(0, key.DeleteSubKey("Parent")) << "a subkey with subkeys of its own stays";
    EXPECT_TRUE(SubKeyExists(parent + "\\Child"));
}

} // namespace
