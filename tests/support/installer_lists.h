#pragma once
// Access lists as an installer sets them on the decoder's folder and program,
// for tests that install a decoder of their own.
#include <windows.h>

#include <sddl.h>

#include <string>

#include "core/unique_handle.h"

namespace testfiles {

// The process's own user, as SDDL: the account that installs.
inline std::string SelfSddl() {
    kw::UniqueHandle token;
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    char* text = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()) ||
        !GetTokenInformation(token.Get(), TokenUser, user, sizeof user, &size) ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
        return "BA";
    }
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Sets a protected list: SYSTEM, Administrators and the installing account in
// full, Users read and run, then the extra SDDL entries. Set on a handle:
// Wine's SetNamedSecurityInfo merges the entries it shows for the parent
// folder (all of them inheritable) into a file's list. Wine keeps the list as
// the Unix mode: the owner's and Everyone's entries (the "other" bits) survive,
// those for Users and Authenticated Users are dropped.
inline bool SetInstallerList(const std::string& path, const std::string& extra = {}) {
    const std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + SelfSddl() +
                             ")(A;OICI;0x1200a9;;;BU)" + extra;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    const kw::UniqueFile object(CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    const bool set = object && SetKernelObjectSecurity(object.Get(), DACL_SECURITY_INFORMATION,
                                                       descriptor) != FALSE;
    LocalFree(descriptor);
    return set;
}

// An entry that lets Everyone do anything with the object itself.
constexpr const char kEveryoneFullControl[] = "(A;;FA;;;WD)";

} // namespace testfiles
