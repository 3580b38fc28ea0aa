#include "config/install_folder_access.h"

#include <aclapi.h>

namespace {

// The groups a user who isn't an administrator may belong to, widest first:
// anyone (Everyone), then any signed-in account, then members of Users.
constexpr WELL_KNOWN_SID_TYPE kUserGroups[] = {WinWorldSid, WinAuthenticatedUserSid,
                                               WinBuiltinUsersSid};
constexpr int kUserGroupCount = sizeof kUserGroups / sizeof kUserGroups[0];

// True when sid is one of the first memberships groups of kUserGroups.
bool HeldBy(PSID sid, int memberships) {
    for (int n = 0; n < memberships; ++n) {
        if (IsWellKnownSid(sid, kUserGroups[n])) {
            return true;
        }
    }
    return false;
}

ACCESS_MASK Mapped(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

// The changing rights a member of the first memberships groups gets.
ACCESS_MASK ChangingRightsOf(const ACL* dacl, int memberships) {
    ACCESS_MASK granted = 0, denied = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) {
            return kDecoderChangingRights;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) {
            continue;
        }
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            if (HeldBy(const_cast<DWORD*>(&allowed->SidStart), memberships)) {
                granted |= Mapped(allowed->Mask) & ~denied;
            }
            break;
        }
        case ACCESS_DENIED_ACE_TYPE: {
            const auto* refused = static_cast<const ACCESS_DENIED_ACE*>(ace);
            if (HeldBy(const_cast<DWORD*>(&refused->SidStart), memberships)) {
                denied |= Mapped(refused->Mask) & ~granted;
            }
            break;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            granted |= kDecoderChangingRights & ~denied;
            break;
        default:
            break; // audits, and denials on conditions, decide nothing here
        }
    }
    return granted & kDecoderChangingRights;
}

bool ObjectLetsUsersChange(const char* path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    const bool changes = LetsUsersChange(owner, dacl);
    LocalFree(descriptor);
    return changes;
}

} // namespace

bool LetsUsersChange(PSID owner, const ACL* dacl) {
    // An owner may always rewrite the access list.
    if (dacl == nullptr || (owner != nullptr && HeldBy(owner, kUserGroupCount))) {
        return true;
    }
    for (int memberships = 1; memberships <= kUserGroupCount; ++memberships) {
        if (ChangingRightsOf(dacl, memberships) != 0) {
            return true;
        }
    }
    return false;
}

bool DecoderIsProtected(const char* installFolder, const char* program) {
    return !ObjectLetsUsersChange(installFolder) && !ObjectLetsUsersChange(program);
}
