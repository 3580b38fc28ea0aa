#include "decoder/win32_file_source.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "../report/test_folder.h"
#include "core/unique_handle.h"

namespace {

bool MayUseTwoCpus() {
    DWORD_PTR process = 0, system = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
           std::popcount(static_cast<uintptr_t>(process)) >= 2;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const kw::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD wrote = 0;
    return file &&
           WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
           wrote == bytes.size();
}

bool Same(const std::vector<uint8_t>& bytes, uint64_t offset, const void* read, size_t length) {
    return std::memcmp(bytes.data() + offset, read, length) == 0;
}

// Reads started on the reader's thread get the file's bytes while the
// caller's own reads, through the first handle, go on in between.
TEST(Win32FileSource, StartedReadsGetTheFileBytesBesideTheCallersReads) {
    if (!MayUseTwoCpus()) {
        GTEST_SKIP() << "one CPU: the source reads everything itself";
    }
    TestFolder folder("file-source");
    const std::vector<uint8_t> bytes = Pattern((3u << 20) + 123, 7);
    ASSERT_TRUE(WriteWhole(folder / "image.iso", bytes));
    Win32FileSource source;
    ASSERT_TRUE(source.Open((folder / "image.iso").c_str()));
    ASSERT_TRUE(source.StartsReads());

    constexpr size_t kReads = 48;
    std::vector<PendingRead> reads(kReads);
    std::vector<std::vector<uint8_t>> buffers(kReads);
    for (size_t i = 0; i < kReads; ++i) {
        PendingRead& r = reads[i];
        r.length = 1 + (i * 7919) % (256 * 1024);
        r.offset = (i * 65537 * 7) % (bytes.size() - r.length);
        buffers[i].assign(r.length, 0);
        r.out = buffers[i].data();
        ASSERT_TRUE(source.StartRead(r)) << i;
        uint8_t own[4096];
        const uint64_t at = bytes.size() - sizeof own - i * 1000;
        ASSERT_TRUE(source.ReadAt(at, own, sizeof own)) << i;
        EXPECT_TRUE(Same(bytes, at, own, sizeof own)) << "the caller's read " << i;
    }
    for (size_t i = 0; i < kReads; ++i) {
        ASSERT_TRUE(source.FinishRead(reads[i])) << i;
        EXPECT_TRUE(Same(bytes, reads[i].offset, buffers[i].data(), reads[i].length))
            << "started read " << i << " at " << reads[i].offset;
    }

    // A range past the end is not started.
    PendingRead past;
    uint8_t out[16];
    past.offset = bytes.size() - 10;
    past.length = sizeof out;
    past.out = out;
    EXPECT_FALSE(source.StartRead(past));
}

// The reader's handle is the file the source opened, not whatever its name
// leads to later (Wine opens it again by name): a user who swaps the image
// under a running decoder gets nothing of the new one read. The source then
// reads on its own.
TEST(Win32FileSource, StartedReadsReadTheFileOpenedAfterItsNameIsTaken) {
    if (!MayUseTwoCpus()) {
        GTEST_SKIP() << "one CPU: the source reads everything itself";
    }
    TestFolder folder("file-source-swap");
    const std::vector<uint8_t> opened = Pattern(1u << 20, 11), planted = Pattern(1u << 20, 12);
    ASSERT_TRUE(WriteWhole(folder / "image.iso", opened));
    Win32FileSource source;
    ASSERT_TRUE(source.Open((folder / "image.iso").c_str()));
    ASSERT_TRUE(MoveFileExA((folder / "image.iso").c_str(), (folder / "moved.iso").c_str(), 0));
    ASSERT_TRUE(WriteWhole(folder / "image.iso", planted));

    PendingRead read;
    std::vector<uint8_t> buffer(64 * 1024);
    read.offset = 4096;
    read.length = buffer.size();
    read.out = buffer.data();
    if (source.StartRead(read)) {
        ASSERT_TRUE(source.FinishRead(read));
    } else {
        ASSERT_TRUE(source.ReadAt(read.offset, buffer.data(), buffer.size()));
    }
    EXPECT_TRUE(Same(opened, read.offset, buffer.data(), buffer.size()));
}

} // namespace
