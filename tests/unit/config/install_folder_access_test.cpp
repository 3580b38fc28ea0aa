// Which access lists let users change the decoder, judged on descriptors the
// system builds from SDDL (Wine keeps only the owner's and Everyone's entries
// of a file's list, so Users and Authenticated Users are tried here).
#include "config/install_folder_access.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    const char* sddl;
    bool changes;
};

constexpr Case kCases[] = {
    {"an installer's list: read and run for Users",
     "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},
    {"the service's own account may write", "O:SYD:(A;;FA;;;SY)(A;;FA;;;LS)(A;;FA;;;BA)", false},
    {"Users may write", "O:SYD:(A;;FA;;;SY)(A;;FRFW;;;BU)", true},
    {"Authenticated Users may modify", "O:SYD:(A;;FA;;;SY)(A;;0x1301bf;;;AU)", true},
    {"Everyone has full control", "O:SYD:(A;;FA;;;WD)", true},
    {"Users may add a file to the folder", "O:SYD:(A;;0x1200a9;;;BU)(A;;0x2;;;BU)", true},
    {"Users may add a subfolder", "O:SYD:(A;;0x4;;;BU)", true},
    {"Users may delete children", "O:SYD:(A;;0x40;;;BU)", true},
    {"Users may delete or rename it", "O:SYD:(A;;SD;;;BU)", true},
    {"Users may change the list", "O:SYD:(A;;WD;;;BU)", true},
    {"Users may take it over", "O:SYD:(A;;WO;;;BU)", true},
    {"generic write", "O:SYD:(A;;GW;;;WD)", true},
    {"generic all", "O:SYD:(A;;GA;;;AU)", true},
    {"attributes and extended attributes only", "O:SYD:(A;;0x1200a9;;;WD)(A;;0x110;;;BU)", false},
    {"write for others only", "O:SYD:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;IU)", false},
    {"Users are the owner", "O:BUD:(A;;FA;;;SY)", true},
    {"Everyone is the owner", "O:WDD:(A;;FA;;;SY)", true},
    {"an empty list", "O:SYD:P", false},
    {"write denied to Everyone before it is allowed to Users", "O:SYD:(D;;FW;;;WD)(A;;FRFW;;;BU)",
     false},
    {"write denied after it was allowed", "O:SYD:(A;;FRFW;;;BU)(D;;FW;;;WD)", true},
    {"denied to Users, allowed to Authenticated Users", "O:SYD:(D;;FA;;;BU)(A;;FA;;;AU)", true},
    {"denied only in part", "O:SYD:(D;;0x2;;;WD)(A;;FW;;;WD)", true},
    {"inherit-only: for what the folder will hold, not the folder",
     "O:SYD:(A;OICI;0x1200a9;;;BU)(A;OICIIO;FA;;;CO)(A;OICIIO;FA;;;BU)", false},
    {"inherited onto it", "O:SYD:(A;ID;FA;;;BU)", true},
};

TEST(InstallFolderAccess, WhichListsLetUsersChangeTheDecoder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr))
            << GetLastError();
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        PSID owner = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
        EXPECT_EQ(c.changes, LetsUsersChange(owner, present ? dacl : nullptr));
        LocalFree(descriptor);
    }
}

TEST(InstallFolderAccess, ANullListLetsAnyoneIn) {
    EXPECT_TRUE(LetsUsersChange(nullptr, nullptr));
}

} // namespace
