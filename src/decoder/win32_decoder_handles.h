#pragma once
#include "decoder/image/decoder_handles.h"

#include <windows.h>

// The image and report handles the library passed down, when it did: the
// variable names a pipe, and the library writes their numbers into it and
// closes its end once this process is inside its job.
inline bool TakeDecoderHandles(DecoderHandles& handles) {
    char text[64];
    const DWORD length = GetEnvironmentVariableA(kDecoderHandlesVariable, text, sizeof text);
    uint64_t pipeValue = 0;
    if (length == 0 || length >= sizeof text || !ParseDecoderHandlePipe(text, pipeValue)) {
        return false;
    }
    const HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pipeValue));
    char numbers[48];
    DWORD have = 0;
    for (DWORD got = 0; have < sizeof numbers; have += got) {
        if (!ReadFile(pipe, numbers + have, sizeof numbers - have, &got, nullptr) || got == 0) {
            break; // the library's end is closed: all of it is here
        }
    }
    CloseHandle(pipe);
    return have < sizeof numbers && ParseDecoderHandles(std::string_view(numbers, have), handles);
}
