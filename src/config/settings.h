#pragma once
#include <cstdint>

#include "config/registry_names.h"

constexpr uint32_t kDefaultDecoderTimeoutSeconds = 600;
constexpr uint32_t kDefaultDecoderMemoryLimitMiB = 1024;

extern "C" int __cdecl ReadInstallFolder(char* buffer, uint32_t size);
extern "C" uint32_t __cdecl ReadIsoSave();
// Seconds to wait for the decoder: "DecoderTimeout", or the default when absent or 0.
extern "C" uint32_t __cdecl ReadDecoderTimeout();
// MiB the decoder's process may commit: "DecoderMemoryLimit", or the default
// when absent or 0.
extern "C" uint32_t __cdecl ReadDecoderMemoryLimit();
