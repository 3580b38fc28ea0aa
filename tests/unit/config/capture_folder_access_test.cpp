// The capture folder's access list and its refusal as a link, through
// MRVStartup as the host calls it.
#include "config/capture_folder.h"
#include "config/startup.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ends in a backslash because the tests append folder names directly.
const std::string kBase = "C:\\cdaudit-folder-access-test\\";

struct AccessEntry {
    std::string sid; // S-1-...
    ACCESS_MASK mask;
    BYTE flags;
};

// The field read stays false when the list can't be fetched or is null. An empty list of allowed
// entries proves nothing until read has been checked. Entries of other types, such as denials, are
// left out.
struct AccessList {
    bool read = false;
    bool isProtected = false;
    std::vector<AccessEntry> allowed;
    std::string sddl; // for failure messages
};

// Fetches the folder's access list through the Windows security calls and flattens it into plain
// values, so that nothing in the result points into memory freed here.
AccessList ReadAccessList(const std::string& path) {
    AccessList list;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return list;
    }
    // A null list is not an empty one: Windows then grants everyone full access, so it must not
    // pass as a list that was read.
    list.read = dacl != nullptr;
    char* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list.sddl = text;
        LocalFree(text);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // Other entry types may have a different layout, so the cast below is valid only after
        // this check.
        if (!GetAce(dacl, i, &ace) ||
            static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        char* sid = nullptr;
        // SidStart is just the first DWORD of a SID of variable length that lies inside the entry,
        // so its address serves as the SID.
        if (ConvertSidToStringSidA(&allowed->SidStart, &sid)) {
            list.allowed.push_back({sid, allowed->Mask, allowed->Header.AceFlags});
            LocalFree(sid);
        }
    }
    // The list and its entries lie inside the descriptor, so it can be released only after the
    // loop.
    LocalFree(descriptor);
    return list;
}

// Everyone, Users, Authenticated Users: who must not be let in.
bool LetsOthersIn(const AccessList& list) {
    // The rights don't matter here: an entry that allows no more than reading already counts as
    // letting others in.
    for (const AccessEntry& entry : list.allowed) {
        if (entry.sid == "S-1-1-0" || entry.sid == "S-1-5-32-545" || entry.sid == "S-1-5-11") {
            return true;
        }
    }
    return false;
}

// A single entry must carry every bit of FILE_ALL_ACCESS and both inheritance flags, so that files
// and subfolders created later get the same rights. Rights spread over two entries for the same
// SID don't count.
bool GrantsFullControl(const AccessList& list, const std::string& sid) {
    for (const AccessEntry& entry : list.allowed) {
        if (entry.sid == sid && (entry.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
            (entry.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) {
            return true;
        }
    }
    return false;
}

// Wine's ntdll exports this function and the one of Windows doesn't. The module is loaded in every
// process, so its handle needs no check.
bool RunningUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Creates the folder with the given list from the start, instead of changing it afterwards. Gives
// false for text that can't be converted and also when the folder already exists.
bool MakeFolderWithAccess(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryA(path.c_str(), &attributes) != FALSE;
    // The attributes only point to the descriptor, so it has to live until CreateDirectoryA has
    // returned.
    LocalFree(descriptor);
    return made;
}

class CaptureFolderAccess : public testing::Test {
protected:
    void SetUp() override {
        // Clears what an interrupted run may have left, since CreateDirectoryA fails on an
        // existing folder.
        testfiles::RemoveTree(kBase);
        ASSERT_TRUE(CreateDirectoryA(kBase.c_str(), nullptr));
    }
    void TearDown() override { testfiles::RemoveTree(kBase); }

    // Writes the folder into the registry value first, because MRVStartup takes no folder
    // argument. The check is EXPECT since ASSERT can't be used in a method that returns a value.
    // The text starts zeroed, so a message that was never written reads as empty.
    int Startup(const std::string& folder, std::string* message = nullptr) {
        EXPECT_TRUE(guard.SetString(kServiceParametersKey, kIsoStorageValue, folder));
        char text[256] = {};
        const int verdict = MRVStartup(text, sizeof text);
        if (message != nullptr) {
            *message = text;
        }
        return verdict;
    }

    RegistryGuard guard;
};

// Wine keeps no access list of its own on these file systems: it shows one
// made from the Unix permissions (owner, Everyone), so there only the entries
// for others are checked.
TEST_F(CaptureFolderAccess, ANewFolderLetsOnlySystemAndAdministratorsIn) {
    const std::string folder = kBase + "new";
    ASSERT_EQ(Startup(folder), 1);
    const AccessList list = ReadAccessList(folder);
    // Without this, a list that couldn't be read would have no entries and pass the next check.
    ASSERT_TRUE(list.read);
    EXPECT_FALSE(LetsOthersIn(list)) << list.sddl;
    if (!RunningUnderWine()) {
        EXPECT_TRUE(list.isProtected) << "nothing may be inherited from the parent";
        // S-1-5-18 is the local system account, S-1-5-32-544 the Administrators group.
        EXPECT_TRUE(GrantsFullControl(list, "S-1-5-18")) << list.sddl;
        EXPECT_TRUE(GrantsFullControl(list, "S-1-5-32-544")) << list.sddl;
    }
}

TEST_F(CaptureFolderAccess, AnExistingFolderThatLetsOthersInGetsTheProtectedList) {
    // In the lists below, A allows, OICI passes the entry on to files and subfolders, and FA, FR
    // and FW are full, read and write access. WD is Everyone, BU Users, AU Authenticated Users, SY
    // the system and BA Administrators.
    struct Case {
        const char* what;
        const char* sddl;
    };
    // Everyone, which Wine carries in the Unix permissions; Users and
    // Authenticated Users only Windows keeps.
    const Case cases[] = {
        {"everyone full control", "D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)"},
        {"everyone may read", "D:(A;OICI;FR;;;WD)(A;OICI;FA;;;BA)"},
        {"everyone may write", "D:(A;OICI;FW;;;WD)(A;OICI;FA;;;SY)"},
        {"users may read", "D:(A;OICI;FR;;;BU)(A;OICI;FA;;;BA)"},
        {"authenticated users may write", "D:(A;OICI;FW;;;AU)(A;OICI;FA;;;SY)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number goes up for skipped cases too, so the folders are existing0 to existing4 and
        // no case meets the list set by another.
        const std::string folder = kBase + "existing" + std::to_string(n++);
        ASSERT_TRUE(MakeFolderWithAccess(folder, c.sddl));
        const AccessList before = ReadAccessList(folder);
        if (!LetsOthersIn(before)) {
            ASSERT_TRUE(RunningUnderWine()) << "the case must start open: " << before.sddl;
            continue; // Wine could not keep this list
        }
        // Planted before startup: finding its content afterwards shows that the folder was given a
        // new list, not emptied or made anew.
        ASSERT_TRUE(testfiles::WriteBytes(folder + "\\CAP0001F.ISO", "kept"));

        ASSERT_EQ(Startup(folder), 1);

        const AccessList list = ReadAccessList(folder);
        EXPECT_FALSE(LetsOthersIn(list)) << list.sddl;
        if (!RunningUnderWine()) {
            EXPECT_TRUE(list.isProtected);
            EXPECT_TRUE(GrantsFullControl(list, "S-1-5-18")) << list.sddl;
        }
        EXPECT_EQ(testfiles::ReadBytes(folder + "\\CAP0001F.ISO"), "kept");
    }
}

TEST_F(CaptureFolderAccess, AFolderThatIsALinkIsRefused) {
    const std::string target = kBase + "elsewhere";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(testfiles::WriteBytes(target + "\\CAP0001F.ISO", "not ours"));
    const AccessList before = ReadAccessList(target);
    const std::string link = kBase + "linked";
    ASSERT_TRUE(testfiles::MakeSymbolicLink(target, link));

    // Both spellings are tried because a trailing backslash can make Windows resolve the link and
    // look at its target instead.
    for (const std::string& given : {link, link + "\\"}) {
        SCOPED_TRACE(given);
        // Starts from a folder that is set, so the check below proves that the refusal clears it
        // and not merely that it was empty before.
        strcpy(g_captureFolder, "PREVIOUS\\");
        std::string message;
        EXPECT_EQ(Startup(given, &message), 0);
        EXPECT_EQ(message,
                  "The CD Audit Capture Folder is a Link, please repair this installation (3)");
        EXPECT_FALSE(CaptureFolderIsSet()) << "no sweep may walk the link";
    }
    // The target was read before the link was made. Equal entry counts and the unchanged file show
    // that startup didn't work through the link.
    const AccessList after = ReadAccessList(target);
    EXPECT_EQ(after.allowed.size(), before.allowed.size()) << "the target's list is left alone";
    EXPECT_EQ(testfiles::ReadBytes(target + "\\CAP0001F.ISO"), "not ours");
}

} // namespace
