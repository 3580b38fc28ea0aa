// Base64Encode against the platform's encoder and a bare memcpy of the same
// 16 MiB. Prints input throughput for each and the ratios.
#include "../bench_timing.h"
#include "report/base64.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kInputSize = 16u << 20;
using bench::kRounds;

// Best of several rounds, in MB/s of input; 0 when a run fails.
template <class F> double Throughput(F&& run) {
    const double best = bench::BestSeconds(run);
    return best < 0 ? 0 : kInputSize / 1e6 / best;
}

} // namespace

int main() {
    std::vector<uint8_t> input(kInputSize);
    uint32_t x = 0x2545F491u;
    for (auto& b : input) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    uint32_t capacity = 0;
    Base64RequiredCapacity(kInputSize, &capacity);
    std::vector<char> ours(size_t(capacity) + 1);
    DWORD platformSize = 0;
    if (!CryptBinaryToStringA(input.data(), kInputSize, CRYPT_STRING_BASE64, nullptr,
                              &platformSize)) {
        std::printf("CryptBinaryToStringA size query failed: %lu\n", GetLastError());
        return 1;
    }
    std::vector<char> platform(size_t(platformSize) + 1);
    std::vector<uint8_t> copy(kInputSize);

    int32_t length = 0;
    const double oursRate = Throughput([&] {
        return Base64Encode(input.data(), kInputSize, ours.data(), capacity, &length) == 0;
    });
    const double platformRate = Throughput([&] {
        DWORD size = platformSize;
        return CryptBinaryToStringA(input.data(), kInputSize, CRYPT_STRING_BASE64, platform.data(),
                                    &size) != FALSE;
    });
    const double copyRate = Throughput([&] {
        std::memcpy(copy.data(), input.data(), kInputSize);
        return copy[kInputSize / 2] == input[kInputSize / 2];
    });

    std::printf("input                 %u bytes, best of %d rounds\n", kInputSize, kRounds);
    std::printf("Base64Encode          %9.1f MB/s (output %d characters)\n", oursRate, length);
    std::printf("CryptBinaryToStringA  %9.1f MB/s\n", platformRate);
    std::printf("memcpy                %9.1f MB/s\n", copyRate);
    if (platformRate > 0)
        std::printf("Base64Encode / CryptBinaryToStringA  %6.2fx\n", oursRate / platformRate);
    if (copyRate > 0)
        std::printf("Base64Encode / memcpy                %6.3fx\n", oursRate / copyRate);
    return 0;
}
