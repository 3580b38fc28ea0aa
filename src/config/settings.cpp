#include "config/settings.h"

#include "config/kw_reg_key.h"

#include <cstring>

int __cdecl ReadInstallFolder(char* buffer, uint32_t size) {
    if (buffer == nullptr)
        return 0;
    CKwRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kProductKey)) {
        memset(buffer, 0, size);
        return 0;
    }
    // A value that fills the buffer without a terminator can't become a path;
    // taking it would run the program path past the buffer.
    if (!key.QueryString(kInstallFolderValue, buffer, size) ||
        memchr(buffer, '\0', size) == nullptr) {
        memset(buffer, 0, size);
        return 0;
    }
    key.Close();
    return 1;
}

uint32_t __cdecl ReadIsoSave() {
    CKwRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kProductKeyIsoSave))
        return 0;
    DWORD number = 0;
    if (!key.QueryDword(kIsoSaveValue, &number))
        return 0;
    return number;
}

namespace {

// A product setting where absent or 0 means the default.
uint32_t ReadProductDword(const char* value, uint32_t fallback) {
    CKwRegKey key;
    DWORD number = 0;
    if (!key.Open(HKEY_LOCAL_MACHINE, kProductKey) || !key.QueryDword(value, &number) ||
        number == 0)
        return fallback;
    return number;
}

} // namespace

uint32_t __cdecl ReadDecoderTimeout() {
    return ReadProductDword(kDecoderTimeoutValue, kDefaultDecoderTimeoutSeconds);
}

uint32_t __cdecl ReadDecoderMemoryLimit() {
    return ReadProductDword(kDecoderMemoryLimitValue, kDefaultDecoderMemoryLimitMiB);
}
