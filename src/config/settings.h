#pragma once
#include <cstdint>

// Product key and its values. The install-folder and ISOSave reads name the key
// in different case; the registry treats them as one key.
constexpr const char kProductKey[] = "SOFTWARE\\Ostrel\\Harlune";
constexpr const char kProductKeyIsoSave[] = "Software\\ostrel\\harlune";
constexpr const char kInstallFolderValue[] = "Software";
constexpr const char kIsoSaveValue[] = "ISOSave";
constexpr const char kDecoderTimeoutValue[] = "DecoderTimeout";
constexpr uint32_t kDefaultDecoderTimeoutSeconds = 600;
constexpr const char kDecoderMemoryLimitValue[] = "DecoderMemoryLimit";
constexpr uint32_t kDefaultDecoderMemoryLimitMiB = 1024;

extern "C" int __cdecl ReadInstallFolder(char* buffer, uint32_t size);
extern "C" uint32_t __cdecl ReadIsoSave();
// Seconds to wait for the decoder: "DecoderTimeout", or the default when absent or 0.
extern "C" uint32_t __cdecl ReadDecoderTimeout();
// MiB the decoder's process may commit: "DecoderMemoryLimit", or the default
// when absent or 0.
extern "C" uint32_t __cdecl ReadDecoderMemoryLimit();
