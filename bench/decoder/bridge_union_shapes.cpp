// Time the bridge-disc union spends on shapes that make a pairing search per
// folder costly: many ISO 9660 folders paired against one UDF folder of many
// files without data, and many folders beside many others. Prints one line a
// shape; decoder_bench.py runs it natively.
#include "decoder/image/bridge_union.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

DiscFile Named(std::string name) {
    return {std::move(name), 0, std::nullopt, false, false};
}

template <typename Lesser> void Shape(const char* what, BridgeUnion& bridge, Lesser lesser) {
    const auto start = std::chrono::steady_clock::now();
    lesser();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-64s %8.3f s, gaps %u\n", what, seconds, bridge.Gaps());
}

} // namespace

int main() {
    {
        BridgeUnion bridge;
        bridge.BetterDirectory("\\");
        bridge.BetterDirectory("\\D");
        for (int i = 0; i < 100000; ++i) {
            bridge.BetterFile(Named("z" + std::to_string(i)), {});
        }
        bridge.EndBetter();
        Shape("10,000 ISO folders \\D against 100,000 empty UDF files", bridge, [&] {
            for (int i = 0; i < 10000; ++i) {
                bridge.LesserDirectory({"\\D", std::nullopt, {Named("z" + std::to_string(i))}},
                                       {DataLocation{}});
            }
        });
    }
    {
        BridgeUnion bridge;
        bridge.BetterDirectory("\\");
        for (int i = 0; i < 20000; ++i) {
            bridge.BetterDirectory("\\u" + std::to_string(i));
        }
        bridge.EndBetter();
        Shape("20,000 ISO-only folders beside 20,000 UDF folders", bridge, [&] {
            bridge.LesserDirectory({"\\", std::nullopt, {}}, {});
            for (uint64_t i = 0; i < 20000; ++i) {
                bridge.LesserDirectory({"\\I" + std::to_string(i), std::nullopt, {Named("x")}},
                                       {DataLocation{1000 + i, 1}});
            }
        });
    }
    return 0;
}
