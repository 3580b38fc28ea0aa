/*
 * Checks that directory events written to a spool by ListingRecorder come back from ReplayListing
 * unchanged, or that the failure is reported. Record can feed any sink, so the same directories go
 * straight into a Transcript and also through recorder and spool, and the two texts are compared.
 * Finish has to come before the spool is rewound and read. Further tests cut or spoil the stored
 * bytes and refuse single writes.
 */
#include "decoder/image/listing_spool.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Every field of every event, so that a replay that loses or changes any of
// them differs.
class Transcript final : public ListingSink {
public:
    std::string text;
    void Header(const std::string& id, const std::optional<DiscTime>&,
                const std::optional<DiscTime>&) override {
        text += "H[" + id + "]";
    }
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override {
        text += "D[" + path + "]" + Time(time);
    }
    void File(const DiscFile& file) override {
        // README.TXT from Sample gives "F[README.TXT]1234(2024,3,5,13,58,40)--".
        text += "F[" + file.name + "]" + std::to_string(file.size) + Time(file.time) +
                (file.hidden ? "h" : "-") + (file.associated ? "a" : "-");
    }
    void EndDirectory() override { text += "E"; }

private:
    static std::string Time(const std::optional<DiscTime>& t) {
        if (!t) {
            // Keeps a missing time apart from one whose fields are all zero, "(0,0,0,0,0,0)".
            return "(none)";
        }
        return "(" + std::to_string(t->year) + "," + std::to_string(t->month) + "," +
               std::to_string(t->day) + "," + std::to_string(t->hour) + "," +
               std::to_string(t->minute) + "," + std::to_string(t->second) + ")";
    }
};

std::vector<DiscDirectory> Sample() {
    // The length is needed: built from the literal alone, the string would end at the zero byte.
    const std::string withZero("a\0b", 3);
    // The byte 0xFF never occurs in valid UTF-8, so names must pass through as plain bytes. In
    // \EDGES, 65535 and 65536, and 255 and 256, lie on either side of what 16 and 8 bits can hold.
    return {
        {"\\",
         DiscTime{2024, 3, 5, 14, 7, 9},
         {{"README.TXT", 1234, DiscTime{2024, 3, 5, 13, 58, 40}, false, false},
          {"", 0, std::nullopt, true, true},
          {withZero + "\xE2\x82\xAC\xFF", UINT64_MAX, DiscTime{INT_MIN, INT_MAX, -1, 0, 59, 60},
           true, false},
          // Longer than the recorder's buffer, so it goes to the spool whole.
          {std::string(100000, 'n'), 1ull << 40, DiscTime{-32768, 1, 1, 0, 0, 0}, false, true}}},
        {"\\EMPTY", std::nullopt, {}},
        // Times at the edges of the short form, and just past them.
        {"\\EDGES",
         DiscTime{0, 0, 0, 0, 0, 0},
         {{"a", 1, DiscTime{65535, 255, 255, 255, 255, 255}, false, false},
          {"b", 2, DiscTime{65536, 1, 1, 0, 0, 0}, false, false},
          {"c", 3, DiscTime{2024, 256, 1, 0, 0, 0}, false, false},
          {"d", 4, DiscTime{2024, 1, 1, 0, 0, -1}, false, false},
          {"e", 5, DiscTime{-1, 1, 1, 0, 0, 0}, false, false}}},
        {"\\" + std::string(70000, 'p'), DiscTime{32767, 12, 31, 23, 59, 59}, {}},
    };
}

// Sends directories one after another, never nested, and sends no header; a caller that wants one
// in its text adds it.
void Record(const std::vector<DiscDirectory>& directories, ListingSink& sink) {
    for (const DiscDirectory& d : directories) {
        sink.BeginDirectory(d.path, d.time);
        for (const DiscFile& f : d.files) {
            sink.File(f);
        }
        sink.EndDirectory();
    }
}

std::string Replayed(MemoryListingSpool& spool, bool* whole = nullptr) {
    Transcript out;
    DiscListing listing;
    // The header of a replay takes its identifier from the listing, so this must match the "VOL"
    // that the direct transcript is given.
    listing.volumeIdentifier = "VOL";
    listing.sink = &out;
    // A failed rewind counts as a failed replay. The text is returned either way and then holds
    // whatever arrived before the failure.
    const bool replayed = spool.Rewind() && ReplayListing(spool, listing);
    if (whole) {
        *whole = replayed;
    }
    return out.text;
}

TEST(ListingSpool, ReplaysEveryFieldOfWhatWasRecorded) {
    struct Case {
        const char* what;
        std::vector<DiscDirectory> directories;
    };
    std::vector<DiscDirectory> many;
    // Names and sizes differ from one directory to the next, with sizes up to 4999 * 977 =
    // 4884023, so a lost or repeated record shows. Any six in a row cover all four pairs of flags.
    for (int i = 0; i < 5000; ++i) {
        many.push_back({"\\D" + std::to_string(i),
                        std::nullopt,
                        {{"f" + std::to_string(i), static_cast<uint64_t>(i) * 977, std::nullopt,
                          i % 2 == 0, i % 3 == 0}}});
    }
    const Case cases[] = {
        {"nothing", {}},
        {"a root alone", {{"\\", std::nullopt, {}}}},
        {"odd names, sizes and times", Sample()},
        {"more than one buffer of records", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transcript direct;
        direct.Header("VOL", std::nullopt, std::nullopt);
        Record(c.directories, direct);
        if (c.directories.empty()) {
            direct.text.clear(); // a listing without directories never sends its header
        }

        MemoryListingSpool spool;
        ListingRecorder recorder(spool);
        Record(c.directories, recorder);
        // Asserted before replaying, because a recording that is not finished lacks its end
        // marker.
        ASSERT_TRUE(recorder.Finish());
        bool whole = false;
        EXPECT_EQ(Replayed(spool, &whole), direct.text);
        EXPECT_TRUE(whole);
    }
}

TEST(ListingSpool, ReplayWithoutCollectorKeepsTheDirectories) {
    MemoryListingSpool spool;
    ListingRecorder recorder(spool);
    Record(Sample(), recorder);
    ASSERT_TRUE(recorder.Finish());
    // No sink is set, so the directories stay in the listing itself.
    DiscListing held;
    ASSERT_TRUE(spool.Rewind());
    ASSERT_TRUE(ReplayListing(spool, held));
    const std::vector<DiscDirectory> sample = Sample();
    // The loops below index both lists, so unequal sizes must stop the test here.
    ASSERT_EQ(held.directories.size(), sample.size());
    EXPECT_EQ(held.directoryCount, sample.size());
    for (size_t i = 0; i < sample.size(); ++i) {
        EXPECT_EQ(held.directories[i].path, sample[i].path);
        ASSERT_EQ(held.directories[i].files.size(), sample[i].files.size());
        for (size_t j = 0; j < sample[i].files.size(); ++j) {
            EXPECT_EQ(held.directories[i].files[j].name, sample[i].files[j].name);
            EXPECT_EQ(held.directories[i].files[j].size, sample[i].files[j].size);
        }
    }
}

TEST(ListingSpool, ARecordCutOrSpoiledIsNotReplayedWhole) {
    MemoryListingSpool spool;
    ListingRecorder recorder(spool);
    Record({{"\\", DiscTime{2000, 1, 2, 3, 4, 5}, {{"A.TXT", 300, std::nullopt, false, false}}},
            {"\\B", std::nullopt, {}}},
           recorder);
    ASSERT_TRUE(recorder.Finish());
    // A copy, since the loop overwrites the bytes of the spool at each step.
    const std::string good = spool.Bytes();
    // Cut anywhere before its end marker.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        spool.Bytes() = good.substr(0, cut);
        // Starts as true, so the check fails if the result is never set.
        bool whole = true;
        Replayed(spool, &whole);
        EXPECT_FALSE(whole) << "cut at " << cut;
    }
    struct Spoiled {
        const char* what;
        std::string bytes;
    };
    // Lengths are given because the bytes include zeros. A hex escape also runs on through every
    // hex digit after it, so names here use "x" or a backslash; "\x01a" would be one byte, not
    // two.
    const Spoiled spoiled[] = {
        {"unknown record", std::string("\x09\x04", 2)},
        {"a file outside any directory", std::string("\x02\x01x\x00\x00\x00\x04", 7)},
        {"a directory inside a directory",
         std::string("\x01\x01\\\x00\x01\x01\\\x00\x03\x03\x04", 11)},
        {"the end inside a directory", std::string("\x01\x01\\\x00\x04", 5)},
        {"an end of directory outside one", std::string("\x03\x04", 2)},
        {"a name longer than any", std::string("\x01\xFF\xFF\xFF\xFF\x0F", 6)},
        {"a time of no known form", std::string("\x01\x01\\\x03\x03\x04", 6)},
        {"a time field beyond an int", std::string("\x01\x01\\\x01\xFF\xFF\xFF\xFF\x7F", 9)},
        {"unknown file flags", std::string("\x01\x01\\\x00\x02\x01x\x00\x00\x04\x03\x04", 12)},
    };
    for (const Spoiled& s : spoiled) {
        spool.Bytes() = s.bytes;
        bool whole = true;
        // Rewinds first, so where the previous replay stopped does not matter.
        Replayed(spool, &whole);
        EXPECT_FALSE(whole) << s.what;
    }
}

// A spool that refuses its nth write (none when n is negative).
class RefusingSpool final : public ListingSpool {
public:
    explicit RefusingSpool(int refuse) : m_refuse(refuse) {}
    // Compares the number of this write, counted from 0, and then counts it. Only that one write
    // fails and later ones succeed again, so the recorder has to remember the failure.
    bool Write(const void*, size_t) override { return m_writes++ != m_refuse; }
    bool Rewind() override { return true; }
    size_t Read(void*, size_t) override { return 0; }
    int Writes() const { return m_writes; }

private:
    int m_refuse;
    int m_writes = 0;
};

TEST(ListingSpool, RecorderSaysWhenAnyWriteFailed) {
    // A run without refusals counts the writes that Sample causes, which sets the range of the
    // loop below.
    RefusingSpool counted(-1);
    ListingRecorder all(counted);
    Record(Sample(), all);
    ASSERT_TRUE(all.Finish());
    // Buffers, and the long names written on their own between them.
    ASSERT_GE(counted.Writes(), 3);
    for (int refuse = 0; refuse < counted.Writes(); ++refuse) {
        RefusingSpool spool(refuse);
        ListingRecorder recorder(spool);
        Record(Sample(), recorder);
        // Holds for a refused first write as well as for the last one, which may happen only
        // inside Finish.
        EXPECT_FALSE(recorder.Finish()) << "write " << refuse;
    }
}

} // namespace
