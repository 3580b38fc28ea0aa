#include "config/capture_folder_access.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>

#include "config/capture_file.h"
#include "core/unique_handle.h"

namespace {

constexpr const char kWithOwner[] = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char kWithoutOwner[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// Rights that let nobody read or change what the folder holds.
constexpr ACCESS_MASK kHarmlessRights = SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES;

class LocalBlock {
public:
    LocalBlock() = default;
    LocalBlock(const LocalBlock&) = delete;
    LocalBlock& operator=(const LocalBlock&) = delete;
    ~LocalBlock() {
        if (m_block != nullptr) {
            LocalFree(m_block);
        }
    }
    PSECURITY_DESCRIPTOR* Out() { return &m_block; }
    PSECURITY_DESCRIPTOR Get() const { return m_block; }

private:
    PSECURITY_DESCRIPTOR m_block = nullptr;
};

bool MakeDescriptor(const char* sddl, LocalBlock& descriptor) {
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                descriptor.Out(), nullptr) != FALSE;
}

// The process's own user: the service's account, which may hold what it made.
struct ProcessUserBuffer {
    alignas(TOKEN_USER) unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

bool ProcessUser(ProcessUserBuffer& buffer) {
    kw::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) {
        return false;
    }
    DWORD size = 0;
    return GetTokenInformation(token.Get(), TokenUser, buffer.bytes, sizeof buffer.bytes, &size) !=
           FALSE;
}

bool GrantsOthers(const ACL* dacl, PSID self) {
    if (dacl == nullptr) {
        return true; // a null list lets everyone in
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) {
            return true;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE: {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & ~kHarmlessRights) == 0 || IsWellKnownSid(sid, WinLocalSystemSid) ||
                IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                (self != nullptr && EqualSid(sid, self))) {
                continue;
            }
            return true;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            return true; // grants on conditions we don't weigh
        default:
            continue; // denials and audits grant nothing
        }
    }
    return false;
}

bool FolderGrantsOthers(HANDLE folder, PSID self) {
    PACL dacl = nullptr;
    LocalBlock descriptor;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, descriptor.Out()) != ERROR_SUCCESS) {
        return true;
    }
    return GrantsOthers(dacl, self);
}

void ReplaceAccessList(HANDLE folder, PSID self) {
    LocalBlock withOwner, withoutOwner;
    if (!MakeDescriptor(kWithOwner, withOwner) || !MakeDescriptor(kWithoutOwner, withoutOwner)) {
        return;
    }
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(withOwner.Get(), &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorOwner(withOwner.Get(), &owner, &defaulted)) {
        return;
    }
    // SetSecurityInfo also passes the list on to what the folder already
    // holds; setting the owner needs a privilege the process may lack.
    SetSecurityInfo(folder, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
    SetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                    nullptr);
    if (!FolderGrantsOthers(folder, self)) {
        return;
    }
    // Wine 8 answers success to SetSecurityInfo on a folder and keeps the
    // old list; the whole descriptor set on the handle takes.
    if (!SetKernelObjectSecurity(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 withOwner.Get())) {
        SetKernelObjectSecurity(folder, DACL_SECURITY_INFORMATION, withoutOwner.Get());
    }
}

bool IsDriveRoot(const wchar_t* path) {
    const size_t length = std::wcslen(path);
    return length <= 1 || (length == 3 && path[1] == L':');
}

} // namespace

CaptureFolderState PrepareCaptureFolder(const char* folder) {
    {
        LocalBlock withOwner, withoutOwner;
        if (MakeDescriptor(kWithOwner, withOwner)) {
            SECURITY_ATTRIBUTES attributes = {sizeof attributes, withOwner.Get(), FALSE};
            if (!CreateDirectoryA(folder, &attributes) && GetLastError() == ERROR_INVALID_OWNER &&
                MakeDescriptor(kWithoutOwner, withoutOwner)) {
                attributes.lpSecurityDescriptor = withoutOwner.Get();
                CreateDirectoryA(folder, &attributes);
            }
        }
    }

    wchar_t path[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, folder, -1, path, MAX_PATH) == 0) {
        return CaptureFolderState::Missing;
    }
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    kw::UniqueFile handle(CreateFileW(path,
                                      READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                      share, nullptr, OPEN_EXISTING, flags, nullptr));
    const bool mayChange = handle.IsValid();
    if (!mayChange) {
        handle = kw::UniqueFile(
            CreateFileW(path, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags, nullptr));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.IsValid() || !GetFileInformationByHandle(handle.Get(), &info)) {
        return IsLinkedFolder(path, INVALID_HANDLE_VALUE) ? CaptureFolderState::Linked
                                                          : CaptureFolderState::Missing;
    }
    if (IsLinkedFolder(path, handle.Get())) {
        return CaptureFolderState::Linked;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return CaptureFolderState::Missing;
    }
    ProcessUserBuffer user;
    PSID self = ProcessUser(user) ? reinterpret_cast<TOKEN_USER*>(user.bytes)->User.Sid : nullptr;
    if (mayChange && !IsDriveRoot(path) && FolderGrantsOthers(handle.Get(), self)) {
        ReplaceAccessList(handle.Get(), self);
    }
    return CaptureFolderState::Ready;
}
