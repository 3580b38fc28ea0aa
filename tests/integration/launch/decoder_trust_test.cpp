// The decoder is started only from a folder, and as a MORVO.exe, that users
// may not change. Wine 8 keeps a file's list as its Unix mode: the owner's
// and Everyone's entries survive (Everyone as the "other" bits), those for
// Users and Authenticated Users are dropped; so a user-writable install is
// made here by granting Everyone, and the other groups are judged in
// config_install_folder_access_test.
#include "capture/decoder_launch.h"

#include "config/install_folder_access.h"
#include "config/settings.h"
#include "fakes/fake_decoder.h"
#include "support/installer_lists.h"
#include "support/registry_guard.h"
#include "support/test_files.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using testfiles::ProgramFolder;
using testfiles::RemoveTree;
using testfiles::SetInstallerList;

// What the system reads back: whether users may change the object, and the
// list as SDDL.
bool ReadBackLetsUsersChange(const std::string& path, std::string& sddl) {
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, parts, &owner, nullptr, &dacl,
                                    nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    char* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts,
                                                             &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    const bool changes = LetsUsersChange(owner, dacl);
    LocalFree(descriptor);
    return changes;
}

enum class Opened { Nothing, Folder, Program };

struct Case {
    const char* what;
    Opened opened;
    DecoderOutcome outcome;
};

TEST(DecoderTrust, StartsOnlyADecoderThatUsersMayNotChange) {
    RegistryGuard registry;
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string root =
        std::string(temp) + "cdaudit-trust-" + std::to_string(GetCurrentProcessId()) + "\\";
    RemoveTree(root);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    const std::string capture = root + "capture\\";
    ASSERT_TRUE(CreateDirectoryA(capture.c_str(), nullptr));
    ASSERT_TRUE(testfiles::WriteBytes(capture + "CAP0001F.ISO", "not really a disc image"));
    const std::string log = root + "runs.log";
    ASSERT_TRUE(registry.SetDword(kFakeDecoderKey, kFakeDecoderBehaviourValue,
                                  DWORD(FakeDecoderBehaviour::WriteReport)));
    ASSERT_TRUE(registry.SetDword(kFakeDecoderKey, kFakeDecoderSleepValue, 0));
    ASSERT_TRUE(registry.SetString(kFakeDecoderKey, kFakeDecoderLogValue, log));
    ASSERT_TRUE(registry.DeleteValue(kProductKey, kDecoderTimeoutValue));

    const Case cases[] = {
        {"an installer's lists", Opened::Nothing, DecoderOutcome::Ended},
        {"a folder Everyone may write", Opened::Folder, DecoderOutcome::NotStarted},
        {"a MORVO.exe Everyone may write", Opened::Program, DecoderOutcome::NotStarted},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string install = root + "install" + std::to_string(++n);
        const std::string program = install + "\\MORVO.exe";
        ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
        ASSERT_TRUE(CopyFileA((ProgramFolder() + kFakeDecoderFolder + "\\MORVO.exe").c_str(),
                              program.c_str(), TRUE));
        const std::string everyone = testfiles::kEveryoneFullControl;
        ASSERT_TRUE(SetInstallerList(install, c.opened == Opened::Folder ? everyone : ""));
        ASSERT_TRUE(SetInstallerList(program, c.opened == Opened::Program ? everyone : ""));
        std::string sddl;
        EXPECT_EQ(ReadBackLetsUsersChange(install, sddl), c.opened == Opened::Folder) << sddl;
        EXPECT_EQ(ReadBackLetsUsersChange(program, sddl), c.opened == Opened::Program) << sddl;
        ASSERT_TRUE(registry.SetString(kProductKey, kInstallFolderValue, install));
        DeleteFileA(log.c_str());
        DeleteFileA((capture + "CAP0001F.ISO.xml").c_str());

        const DecoderRun run =
            LaunchImageDecoder(capture.c_str(), "CAP0001F.ISO", "CAP0001F.ISO.xml", CKwString());

        EXPECT_EQ(run.outcome, c.outcome);
        const bool started = c.outcome == DecoderOutcome::Ended;
        EXPECT_EQ(ReadFakeDecoderRuns(log).size(), started ? 1u : 0u);
        EXPECT_EQ(testfiles::Exists(capture + "CAP0001F.ISO.xml"), started);
    }
    RemoveTree(root);
}

} // namespace
