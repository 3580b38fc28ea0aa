#pragma once

#include <windows.h>

// Rights on the decoder's folder or on MORVO.exe that let their holder change
// what the service runs: write or append data (on a folder: add a file, such
// as a DLL the decoder would load, or a subfolder), delete a child, delete or
// rename the object itself, change its access list or take it over. Generic
// write and all map onto them. Rights to write attributes or extended
// attributes change nothing that runs and don't count.
constexpr ACCESS_MASK kDecoderChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// True when an object with this owner and access list (a null list: anyone)
// lets a member of Everyone, of Authenticated Users or of Users hold one of
// those rights. Entries are weighed in order, as the system does, for each of
// the three kinds of member; inherit-only entries don't apply to the object,
// and allowing entries whose conditions or object types aren't weighed count
// as granting.
bool LetsUsersChange(PSID owner, const ACL* dacl);

// True when neither the install folder nor the program in it lets users
// change it, as GetNamedSecurityInfo reads their owners and access lists;
// false too when either can't be read.
bool DecoderIsProtected(const char* installFolder, const char* program);
