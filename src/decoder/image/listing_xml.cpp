/*
 * Formats a disc listing as ISOXML text in one growing buffer and hands it to the output callback
 * in pieces. The calls must come in document order: Header, then each directory's start, its files
 * and its end, and Finish last. After each entry the buffer is passed on if it has reached the
 * piece size; Finish passes on the rest. Once one entry doesn't fit the budget, later directories
 * and files are dropped, and Finish adds the reason to the listing's gaps.
 */
#include "decoder/image/listing_xml.h"

#include "report/xml_escape.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTimeLength = 19;    // "YYYY-MM-DD hh:mm:ss"
// Six ints of at most 11 characters, five separators and the terminator make 72.
constexpr size_t kMaxTimeLength = 80; // printf's form of any fields
constexpr size_t kMaxNumberLength = 20;

// Numbers written digit by digit: the C library's formatting costs more than
// the rest of a file's element (most of all under Wine's msvcrt).
void AppendDigits(std::string& out, int value, int width) {
    // The widest field is the year. Callers pass values from 0 that fit width: 7 at width 2 gives
    // "07", but 123 would lose its leading 1.
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

void AppendDiscTime(std::string& out, const std::optional<DiscTime>& time) {
    const DiscTime t = time.value_or(DiscTime{});
    auto two = [](int v) { return v >= 0 && v <= 99; };
    // Fields that AppendDigits would cut short or turn into other characters go through snprintf,
    // which widens the text: year 10000 makes it 20 characters long.
    if (t.year < 0 || t.year > 9999 || !two(t.month) || !two(t.day) || !two(t.hour) ||
        !two(t.minute) || !two(t.second)) {
        char text[kMaxTimeLength];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        out += text;
        return;
    }
    AppendDigits(out, t.year, 4);
    out += '-';
    AppendDigits(out, t.month, 2);
    out += '-';
    AppendDigits(out, t.day, 2);
    out += ' ';
    AppendDigits(out, t.hour, 2);
    out += ':';
    AppendDigits(out, t.minute, 2);
    out += ':';
    AppendDigits(out, t.second, 2);
}

// The decimal digits of value at out; returns the end.
char* WriteNumber(char* out, uint64_t value) {
    char digits[kMaxNumberLength];
    size_t at = sizeof digits;
    // Filled from the end, since the lowest digit comes first; the test comes last so that 0 still
    // writes "0".
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; at < sizeof digits; ++at) {
        *out++ = digits[at];
    }
    return out;
}

// N counts the literal's terminator, which is not copied.
template <size_t N> char* Put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

} // namespace

std::string FormatDiscTime(const std::optional<DiscTime>& time) {
    std::string text;
    AppendDiscTime(text, time);
    return text;
}

namespace {

// Text is passed on in pieces of about this size: few writes, little held.
constexpr size_t kPieceBytes = 64 * 1024;

} // namespace

// Doesn't advance m_used: the caller adds what it really wrote. The pointer holds only until the
// next call, which may move the text to a new buffer.
char* ListingXmlWriter::Room(size_t bytes) {
    if (bytes > m_capacity - m_used) {
        // Doubling keeps the copying rare as the text grows; m_used + bytes covers a single entry
        // larger than that.
        const size_t capacity = std::max({2 * m_capacity, m_used + bytes, 2 * kPieceBytes});
        auto text = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_used != 0) {
            std::memcpy(text.get(), m_text.get(), m_used);
        }
        m_text = std::move(text);
        m_capacity = capacity;
    }
    return m_text.get() + m_used;
}

void ListingXmlWriter::Append(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    m_used += text.size();
}

void ListingXmlWriter::AppendEscaped(std::string_view utf8) {
    // Reserves for the case where every byte needs its longest escape, then counts only the bytes
    // written.
    char* const at = Room(utf8.size() * kXmlEscapedBytesPerByte);
    m_used += static_cast<size_t>(WriteXmlAttributeEscaped(at, utf8) - at);
}

void ListingXmlWriter::AppendParamLine(const char* element, std::string_view value) {
    Append("<");
    Append(element);
    Append(" param=\"");
    AppendEscaped(value);
    Append("\" />\n");
}

char* ListingXmlWriter::WriteTime(char* out, const std::optional<DiscTime>& time) {
    auto same = [](const DiscTime& a, const DiscTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
    };
    // Both hold a value once the first test passes, so the dereferences are valid. The initial
    // text already matches an empty m_lastTime.
    if (time.has_value() != m_lastTime.has_value() || (time && !same(*time, *m_lastTime))) {
        m_lastTime = time;
        m_lastTimeText.clear();
        AppendDiscTime(m_lastTimeText, time);
    }
    if (m_lastTimeText.size() == kTimeLength) {
        std::memcpy(out, m_lastTimeText.data(), kTimeLength);
        return out + kTimeLength;
    }
    std::memcpy(out, m_lastTimeText.data(), m_lastTimeText.size());
    return out + m_lastTimeText.size();
}

void ListingXmlWriter::Pass(bool all) {
    if ((all || m_used >= kPieceBytes) && m_used != 0) {
        // After one failure the callback isn't called again. The text is still counted and
        // dropped, so the buffer doesn't grow and the budget works as before.
        if (!m_failed && !m_out(std::string_view(m_text.get(), m_used))) {
            m_failed = true;
        }
        m_passed += m_used;
        m_used = 0;
    }
}

bool ListingXmlWriter::Admit(size_t held) {
    // held includes the new entry. With a budget of 10000 and nothing passed on, text up to 5904
    // bytes is admitted and 5905 is not. The flag stays set, so a shorter entry later can't slip
    // in after a gap.
    if (!m_overBudget && m_passed + held + kReportClosingBytes > m_budget) {
        m_overBudget = true;
    }
    return !m_overBudget;
}

void ListingXmlWriter::Header(const std::string& volumeIdentifier,
                              const std::optional<DiscTime>& creationTime,
                              const std::optional<DiscTime>& modificationTime) {
    m_headerSent = true;
    Append("<ISOXML>\n<ISOHeader>\n");
    AppendParamLine("VolumeIdentifier", volumeIdentifier);
    AppendParamLine("VolumeCreationDateAndTime", FormatDiscTime(creationTime));
    AppendParamLine("VolumeModificationDateAndTime", FormatDiscTime(modificationTime));
    Append("</ISOHeader>\n<dir>\n");
}

void ListingXmlWriter::BeginDirectory(const std::string& path,
                                      const std::optional<DiscTime>& time) {
    if (m_overBudget) {
        return;
    }
    // An offset rather than a pointer, because the appends may move the buffer.
    const size_t start = m_used;
    Append("<directory name=\"");
    AppendEscaped(path);
    Append("\" time=\"");
    Append(FormatDiscTime(time));
    Append("\">\n");
    if (!Admit(m_used)) {
        // Takes the refused line back. m_directoryOpen stays false, so the matching EndDirectory
        // writes no stray end tag.
        m_used = start;
        return;
    }
    m_directoryOpen = true;
    Pass(false);
}

void ListingXmlWriter::File(const DiscFile& file) {
    // Written in place, each piece of known length copied inline: piece by
    // piece appends cost a call into the C library each (Wine's copies short
    // runs a byte at a time).
    static constexpr char kOpen[] = "<file name=\"", kSize[] = "\" size=\"", kTime[] = "\" time=\"",
                          kClose[] = "\"/>\n";
    if (m_overBudget) {
        return;
    }
    // One reservation for the longest possible line: nothing below may call Room, or at and p
    // would point into a freed buffer.
    char* const at = Room(sizeof kOpen + file.name.size() * kXmlEscapedBytesPerByte + sizeof kSize +
                          kMaxNumberLength + sizeof kTime + kMaxTimeLength + sizeof kClose);
    char* p = Put(at, kOpen);
    p = WriteXmlAttributeEscaped(p, file.name);
    p = Put(p, kSize);
    p = WriteNumber(p, file.size);
    p = Put(p, kTime);
    p = WriteTime(p, file.time);
    p = Put(p, kClose);
    // A refused line needs no undoing: m_used hasn't moved, so the next text overwrites it.
    if (!Admit(m_used + static_cast<size_t>(p - at))) {
        return;
    }
    m_used += static_cast<size_t>(p - at);
    Pass(false);
}

void ListingXmlWriter::EndDirectory() {
    // The closing room covers it.
    if (!m_directoryOpen) {
        return;
    }
    m_directoryOpen = false;
    Append("</directory>\n");
    Pass(false);
}

bool ListingXmlWriter::Finish(const DiscListing& listing, std::string_view driveUtf8) {
    // A reader that stopped before its header still gets a complete document.
    if (!m_headerSent) {
        Header(listing.volumeIdentifier, listing.creationTime, listing.modificationTime);
    }
    const uint32_t gaps =
        listing.gaps | (m_overBudget ? static_cast<uint32_t>(ListingGap::ReportBudget) : 0u);
    // Hosts read only directory elements, so the gap is reported as one.
    if (gaps != 0) {
        Append("<directory name=\"INCOMPLETE LISTING: ");
        AppendEscaped(DescribeListingGaps(gaps));
        Append("\" time=\"0000-00-00 00:00:00\">\n</directory>\n");
    }
    Append("</dir>\n");
    if (!driveUtf8.empty()) {
        Append("<destination>\n<drive name=\"");
        AppendEscaped(driveUtf8);
        Append("\"/>\n</destination>\n");
    }
    Append("</ISOXML>\n");
    // Whatever remains goes out, even when it is smaller than a piece.
    Pass(true);
    return !m_failed;
}

std::string BuildListingDocument(const DiscListing& listing, std::string_view driveUtf8) {
    std::string out;
    // This output accepts every piece, so Finish's result below needs no check. The writer's
    // default budget applies here too.
    ListingXmlWriter writer([&out](std::string_view piece) {
        out += piece;
        return true;
    });
    writer.Header(listing.volumeIdentifier, listing.creationTime, listing.modificationTime);
    for (const DiscDirectory& dir : listing.directories) {
        writer.BeginDirectory(dir.path, dir.time);
        for (const DiscFile& file : dir.files) {
            writer.File(file);
        }
        writer.EndDirectory();
    }
    // Needed before out is returned: until then the last piece is still in the writer's buffer.
    writer.Finish(listing, driveUtf8);
    return out;
}
