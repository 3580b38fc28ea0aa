#include "core/unique_handle.h"
#include "retrieval_library.h"

#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// A pointer cast can't be a constant expression, hence const here and constexpr below. The address
// must not be dereferenced.
char* const kUntouchedText = reinterpret_cast<char*>(0x5A5A5A5A);
constexpr int kUntouchedLength = -7;

class Retrieval : public ::testing::Test {
protected:
    static RetrievalLibrary& Library() {
        static RetrievalLibrary library;
        return library;
    }
    void SetUp() override {
        ASSERT_TRUE(Library().Ready()) << "cdaudit.dll or its exports not found";
        folder = std::make_unique<CaptureFolder>(Library(), "retrieval");
        // A fatal failure here makes GoogleTest skip the test body, which is why the tests use
        // *folder without checking it.
        ASSERT_TRUE(folder->ok);
    }

    struct Loaded {
        int result = 0;
        char* text = kUntouchedText;
        int length = kUntouchedLength;
        // Valid only after a successful load and before GlobalFree: with the markers still in
        // place it would read a bad address, with -7 turned into a huge size.
        std::string Text() const { return std::string(text, size_t(length)); }
    };
    // Loads and releases the block the way a host does.
    Loaded Load(const char* name, int base64, std::string* copy = nullptr) {
        // The block is freed before returning, so after a success the returned text pointer is
        // dangling; a caller that needs the content passes copy, which is filled first.
        Loaded l;
        l.result = Library().load(name, base64, &l.text, &l.length);
        if (l.result == 1) {
            EXPECT_NE(l.text, kUntouchedText);
            EXPECT_GE(l.length, 0);
            // EXPECT failures don't stop the function, and ASSERT can't be used in one that
            // returns a value, so this condition keeps the reads below off a bad pointer.
            if (l.text != kUntouchedText && l.length >= 0) {
                EXPECT_EQ(l.text[l.length], '\0') << "no final zero byte";
                EXPECT_GE(GlobalSize(l.text), SIZE_T(l.length) + 1);
                if (copy)
                    *copy = l.Text();
                EXPECT_EQ(GlobalFree(l.text), nullptr) << "the host could not free the block";
            }
        }
        return l;
    }
    int Delete(const char* name) { return Library().remove(name); }

    std::unique_ptr<CaptureFolder> folder;
};

TEST_F(Retrieval, PlainTextIsTheWholeReportAsStored) {
    const std::string report = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ISOXML>\n"
                               "<file name=\"caf\xC3\xA9.txt\" size=\"12\"/>\n</ISOXML>\n";
    ASSERT_TRUE(WriteBytes(*folder / "CAP0001F.ISO.xml", report));
    std::string text;
    const Loaded l = Load("CAP0001F.ISO.xml", 0, &text);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.length, int(report.size()));
    EXPECT_EQ(text, report);
    EXPECT_TRUE(Exists(*folder / "CAP0001F.ISO.xml")) << "a load must leave the report";
}

TEST_F(Retrieval, TextByContentAndMode) {
    struct Case {
        const char* what;
        std::string content;
        std::string plain;
        std::string base64;
    };
    const std::string line48(48, 'x');
    // Plain text ends at the first zero byte: the 16-byte case gives 10 characters, while base64
    // covers all 16 bytes in 24 characters plus a line end. A full line of 48 bytes has its own
    // line end and the closing one follows, so 64 + 2 + 2 = 68. The empty file gets no line end at
    // all.
    const Case cases[] = {
        {"empty file", "", "", ""},
        {"one byte", "A", "A", "QQ==\r\n"},
        {"two bytes", "AB", "AB", "QUI=\r\n"},
        {"zero byte at offset 10", std::string("0123456789\0abcde", 16), "0123456789",
         "MDEyMzQ1Njc4OQBhYmNkZQ==\r\n"},
        {"48 bytes", line48, line48,
         "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(*folder / "r.xml", c.content));
        // Base64 is chosen by any value other than 0, so -1 has to give the same text as 1.
        for (int mode : {0, 1, -1}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            // Preset so that an empty expected text can match only if Load really filled the copy.
            std::string text = "unset";
            const Loaded l = Load("r.xml", mode, &text);
            ASSERT_EQ(l.result, 1);
            const std::string& expected = mode == 0 ? c.plain : c.base64;
            EXPECT_EQ(l.length, int(expected.size()));
            EXPECT_EQ(text, expected);
        }
    }
}

TEST_F(Retrieval, EveryLoadHandsOutItsOwnBlock) {
    ASSERT_TRUE(WriteBytes(*folder / "r.xml", "<ISOXML/>"));
    Loaded a, b;
    // Calls the export directly, because Load would free the first block before the second is
    // made.
    ASSERT_EQ(Library().load("r.xml", 0, &a.text, &a.length), 1);
    ASSERT_EQ(Library().load("r.xml", 0, &b.text, &b.length), 1);
    EXPECT_NE(a.text, b.text);
    EXPECT_EQ(a.Text(), b.Text());
    // Freeing the first block before reading the second again shows that the two don't share
    // memory.
    EXPECT_EQ(GlobalFree(a.text), nullptr);
    EXPECT_EQ(b.Text(), "<ISOXML/>");
    EXPECT_EQ(GlobalFree(b.text), nullptr);
}

// Names that could reach another file than a report in the capture folder:
// each target exists, so acting on it would show.
TEST_F(Retrieval, NamesThatAreNotBareFileNamesTouchNothing) {
    const std::string parent = folder->Path().substr(0, 3); // "C:\"
    const std::string outside = parent + "x";
    ASSERT_TRUE(WriteBytes(outside, "outside"));
    ASSERT_TRUE(CreateDirectoryA((*folder / "sub").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(*folder / "sub\\x", "below"));
    ASSERT_TRUE(WriteBytes(*folder / "r.xml", "report"));
    const std::string absolute = *folder / "r.xml";
    const std::string escaping = "..\\" + folder->Path().substr(3) + "r.xml";

    const char* const names[] = {
        nullptr, "", ".", "..", "...", ".. ", ". .", "..\\x", "../x", "C:\\x", "C:x", "sub/x",
        "sub\\x", "r.xml:s", absolute.c_str(), escaping.c_str(),
        // Device names stand for devices in every folder.
        "NUL", "nul.xml", "NUL ", "COM1", "COM1.xml", "AUX", "CON", "PRN", "LPT1", "Con.txt",
        "CONIN$", "CONOUT$", "COM0", "LPT0.xml", "CLOCK$", "clock$.xml",
        // Superscript digits (code page 1252) count as digits there.
        "COM\xB9", "com\xB2.xml", "LPT\xB3", "LPT\xB9.xml",
        // Win32 trims these to "r.xml": not the name that was given.
        "r.xml.", "r.xml ", "r.xml. ."};
    for (const char* name : names) {
        SCOPED_TRACE(name ? std::string("name [") + name + "]" : std::string("null name"));
        for (int mode : {0, 1}) {
            const Loaded l = Load(name, mode);
            EXPECT_EQ(l.result, 0);
            EXPECT_EQ(l.text, kUntouchedText);
            EXPECT_EQ(l.length, kUntouchedLength);
        }
        EXPECT_EQ(Delete(name), 0);
    }
    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists(*folder / "sub\\x"));
    EXPECT_TRUE(Exists(*folder / "r.xml"));
    EXPECT_TRUE(Exists(*folder / "sub"));
    DeleteFileA(outside.c_str());
}

TEST_F(Retrieval, MissingReportLeavesOutParametersAlone) {
    for (int mode : {0, 1}) {
        const Loaded l = Load("CAP0009F.ISO.xml", mode);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.text, kUntouchedText);
        EXPECT_EQ(l.length, kUntouchedLength);
    }
}

TEST_F(Retrieval, ReportHeldOpenWithoutSharingCanNeitherBeLoadedNorDeleted) {
    const std::string path = *folder / "busy.xml";
    ASSERT_TRUE(WriteBytes(path, "<ISOXML/>"));
    // Share mode 0 makes Windows refuse other opens for reading, writing or deleting while this
    // handle lives.
    kw::UniqueFile writer(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(writer.Get(), INVALID_HANDLE_VALUE);
    for (int mode : {0, 1}) {
        const Loaded l = Load("busy.xml", mode);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.text, kUntouchedText);
        EXPECT_EQ(l.length, kUntouchedLength);
    }
    EXPECT_EQ(Delete("busy.xml"), 0);
    writer.Reset();
    EXPECT_TRUE(Exists(path));
    // Loading works once the handle is closed, so the refusals above came from the sharing
    // conflict and not from the name or content.
    EXPECT_EQ(Load("busy.xml", 0).result, 1);
}

// The plain text ends at the file's first zero byte wherever it falls: the
// search goes a word at a time, so each place within and around a word counts.
TEST_F(Retrieval, PlainTextEndsAtTheFirstZeroByteWhereverItIs) {
    const std::string body = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    for (size_t at = 0; at <= body.size(); ++at) {
        SCOPED_TRACE("zero byte at " + std::to_string(at));
        std::string content = body;
        if (at < body.size()) {
            content[at] = '\0';
            content[std::min(at + 3, body.size() - 1)] = '\0'; // a second one stays unread
        }
        ASSERT_TRUE(WriteBytes(*folder / "z.xml", content));
        std::string text;
        const Loaded l = Load("z.xml", 0, &text);
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(text, body.substr(0, at));
    }
}

// Base64 the plain way: 64 characters a line, each line and the text ended
// by CR LF (so a whole number of lines ends in an empty one).
std::string ReferenceBase64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t left = bytes.size() - at;
        uint32_t group = uint32_t(uint8_t(bytes[at])) << 16;
        if (left > 1)
            group |= uint32_t(uint8_t(bytes[at + 1])) << 8;
        if (left > 2)
            group |= uint8_t(bytes[at + 2]);
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? alphabet[group & 63] : '=';
        if (left >= 3 && (at + 3) % 48 == 0) // a tail never starts a line
            text += "\r\n";
    }
    return text + "\r\n";
}

// Large reports are encoded a piece at a time: the pieces must join into the
// text of the whole, however the size falls on their edges.
TEST_F(Retrieval, LargeBase64TextIsTheWholeFilesText) {
    constexpr size_t kPiece = 48 * 8192;
    for (size_t size : {kPiece - 1, kPiece, kPiece + 47, 2 * kPiece, 2 * kPiece + 1}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string content(size, '\0');
        uint32_t x = uint32_t(size);
        for (char& c : content) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        ASSERT_TRUE(WriteBytes(*folder / "large.xml", content));
        std::string text;
        const Loaded l = Load("large.xml", 1, &text);
        ASSERT_EQ(l.result, 1);
        EXPECT_TRUE(text == ReferenceBase64(content)) << "the text differs";
    }
}

// Only the low 32 bits of the size would make this look like a 16-byte file.
TEST_F(Retrieval, FileBeyond32BitSizesIsRefused) {
    const std::string path = *folder / "huge.xml";
    kw::UniqueFile h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(h.Get(), INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = 0x100000010LL;
    const bool sized = SetFilePointerEx(h.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(h.Get());
    // The handle was opened without sharing, so it must be closed before the loads; otherwise they
    // would fail for that reason and the size would go untested.
    h.Reset();
    ASSERT_TRUE(sized) << "could not make a sparse file beyond 4 GiB here";
    for (int mode : {0, 1}) {
        const Loaded l = Load("huge.xml", mode);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.text, kUntouchedText);
        EXPECT_EQ(l.length, kUntouchedLength);
    }
}

// At this size (a sparse file, so it costs no disk) the read and output areas
// still fit in the 32-bit address space, but the text buffer can't grow beside
// them and drops the append silently. Whatever runs out, the load hands out
// either the whole text or nothing.
TEST_F(Retrieval, TextThatCannotBeHeldIsNotHandedOutCut) {
    constexpr uint32_t kSize = 400u << 20;
    const std::string path = *folder / "large.xml";
    kw::UniqueFile h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(h.Get(), INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = kSize;
    const bool sized = SetFilePointerEx(h.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(h.Get());
    h.Reset();
    ASSERT_TRUE(sized);

    Loaded l;
    l.result = Library().load("large.xml", 1, &l.text, &l.length);
    if (l.result == 1) {
        const uint32_t b = (kSize + 2) / 3;
        // For 419,430,400 bytes b is 139,810,134 groups, or 559,240,536 characters. The 8,738,133
        // full lines of 48 bytes add two each and the closing line end two more: 576,716,804 in
        // all, which still fits in an int.
        EXPECT_EQ(uint32_t(l.length), 4 * b + 2 * (kSize / 48) + 2);
        // Zero bytes encode as 'A'. Only the start is copied, since a copy of the whole text would
        // need as much memory again.
        EXPECT_EQ(std::string(l.text, 6), "AAAAAA");
        EXPECT_EQ(GlobalFree(l.text), nullptr);
    } else {
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.text, kUntouchedText);
        EXPECT_EQ(l.length, kUntouchedLength);
    }
}

TEST_F(Retrieval, DeleteRemovesAReportOnce) {
    for (const char* name : {"CAP0001F.ISO.xml", "MRV0001A.iso.xml", "AUDIO.XML"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteBytes(*folder / name, "x"));
        EXPECT_NE(Delete(name), 0);
        EXPECT_FALSE(Exists(*folder / name));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Delete(name), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(Load(name, 0).result, 0);
    }
}

// Captures, kept evidence and temporary files are none of the host's to load
// or delete: only names ending in "xml" are reports.
TEST_F(Retrieval, WhatIsNotAReportIsNeitherLoadedNorDeleted) {
    for (const char* name : {"CAP0002F.ISO", "T01.RAW", "CAP0003F.ISO.undecoded", "x.xmlx", "xml",
                             "~MRV0000000A0001.tmp", "r.xm"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteBytes(*folder / name, "capture"));
        for (int mode : {0, 1}) {
            SetLastError(ERROR_SUCCESS);
            const Loaded l = Load(name, mode);
            EXPECT_EQ(l.result, 0);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
            EXPECT_EQ(l.text, kUntouchedText);
        }
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Delete(name), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
        EXPECT_TRUE(Exists(*folder / name));
    }
}

// Each failure leaves its reason in the thread's last error.
TEST_F(Retrieval, EveryRefusalCarriesItsReason) {
    ASSERT_TRUE(WriteBytes(*folder / "busy.xml", "<ISOXML/>"));
    const kw::UniqueFile writer(CreateFileA((*folder / "busy.xml").c_str(), GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
    ASSERT_NE(writer.Get(), INVALID_HANDLE_VALUE);
    for (const auto& [name, size] : {std::pair<const char*, long long>{"plain.xml", 0x80000000LL},
                                     {"base64.xml", 0x60000000LL}}) {
        kw::UniqueFile h(CreateFileA((*folder / name).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER end;
        end.QuadPart = size;
        ASSERT_TRUE(SetFilePointerEx(h.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(h.Get()));
    }
    ASSERT_TRUE(CreateDirectoryA((*folder / "folder.xml").c_str(), nullptr));

    struct Case {
        const char* name;
        int mode; // -1: the deletion
        DWORD reason;
    };
    const Case cases[] = {
        {nullptr, 0, ERROR_INVALID_NAME},          {"", 1, ERROR_INVALID_NAME},
        {"..\\x.xml", 0, ERROR_INVALID_NAME},      {"..\\x.xml", -1, ERROR_INVALID_NAME},
        {"CAP0001F.ISO", 0, ERROR_INVALID_NAME},   {"missing.xml", 0, ERROR_FILE_NOT_FOUND},
        {"missing.xml", 1, ERROR_FILE_NOT_FOUND},  {"missing.xml", -1, ERROR_FILE_NOT_FOUND},
        {"busy.xml", 0, ERROR_SHARING_VIOLATION},  {"busy.xml", 1, ERROR_SHARING_VIOLATION},
        {"busy.xml", -1, ERROR_SHARING_VIOLATION}, {"plain.xml", 0, ERROR_FILE_TOO_LARGE},
        {"base64.xml", 1, ERROR_FILE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " mode " + std::to_string(c.mode));
        SetLastError(ERROR_SUCCESS);
        if (c.mode < 0) {
            EXPECT_EQ(Delete(c.name), 0);
        } else {
            EXPECT_EQ(Load(c.name, c.mode).result, 0);
        }
        EXPECT_EQ(GetLastError(), c.reason);
    }
    // A folder under a report's name is refused as the system refuses it.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Load("folder.xml", 0).result, 0);
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
}

} // namespace
