/*
 * Packs a listing of directories and files into a compact byte stream and plays it back into a
 * DiscListing. ListingRecorder turns each call into tagged records in a 64 KiB buffer, which Drain
 * hands to the spool when the next item doesn't fit. ReplayListing pulls the records through
 * SpoolReader, which refills a buffer of its own, and checks tags, lengths and nesting on the way.
 * The order of fields in the recorder must match the order of reads exactly, as nothing in the
 * stream describes it. Finish must come before the replay.
 */
#include "decoder/image/listing_spool.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// A reader's paths and names are far shorter; anything longer is a record
// that was not written by a ListingRecorder.
constexpr uint64_t kLongestText = 16u << 20;

enum Record : uint8_t {
    kDirectory = 1,
    kFile = 2,
    kEndDirectory = 3,
    kEnd = 4,
};
constexpr uint8_t kHidden = 1, kAssociated = 2;
// A time is absent, six signed numbers, or (what readers give: years and
// small fields) seven bytes.
enum TimeForm : uint8_t {
    kNoTime = 0,
    kNumbersTime = 1,
    kBytesTime = 2,
};
constexpr size_t kBytesTimeSize = 7;

// Folds the sign into the lowest bit, so small negative numbers stay short in PutNumber: 0, -1, 1,
// -2 become 0, 1, 2, 3. Widening first keeps the shift from losing the top bit.
uint64_t Zigzag(int value) {
    const int64_t wide = value;
    return (static_cast<uint64_t>(wide) << 1) ^ static_cast<uint64_t>(wide >> 63);
}

// The record read back through a buffer of its own.
class SpoolReader {
public:
    explicit SpoolReader(ListingSpool& spool) : m_spool(spool), m_buffer(kBufferSize) {}

    bool Byte(uint8_t& out) {
        if (m_at == m_filled && !Fill()) {
            return false;
        }
        out = m_buffer[m_at++];
        return true;
    }

    bool Number(uint64_t& out) {
        out = 0;
        // Seven bits a byte, lowest first, the high bit set on all but the last: AC 02 is 0x2C +
        // (2 << 7) = 300. Ten bytes cover 64 bits, so a tenth that still asks for more makes the
        // number invalid.
        for (unsigned shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!Byte(b)) {
                return false;
            }
            out |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                return true;
            }
        }
        return false;
    }

    bool Signed(int& out) {
        uint64_t zigzag;
        if (!Number(zigzag) || zigzag > 0xFFFFFFFFu) {
            return false;
        }
        // Undoes Zigzag: 3 gives 1 ^ -1 = -2.
        const int64_t wide = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
        out = static_cast<int>(wide);
        return wide == out;
    }

    bool Text(std::string& out) {
        uint64_t length;
        if (!Number(length) || length > kLongestText) {
            return false;
        }
        out.resize(static_cast<size_t>(length));
        size_t done = 0;
        // A text may span several buffers and is copied piece by piece; running out of data
        // halfway fails.
        while (done < out.size()) {
            if (m_at == m_filled && !Fill()) {
                return false;
            }
            const size_t take = std::min(out.size() - done, m_filled - m_at);
            memcpy(&out[done], &m_buffer[m_at], take);
            m_at += take;
            done += take;
        }
        return true;
    }

    bool Time(std::optional<DiscTime>& out) {
        uint8_t form;
        if (!Byte(form)) {
            return false;
        }
        DiscTime t;
        switch (form) {
        case kNoTime:
            out.reset();
            return true;
        case kNumbersTime:
            if (!Signed(t.year) || !Signed(t.month) || !Signed(t.day) || !Signed(t.hour) ||
                !Signed(t.minute) || !Signed(t.second)) {
                return false;
            }
            break;
        case kBytesTime: {
            uint8_t b[kBytesTimeSize];
            // Copies straight from the buffer unless the seven bytes straddle its end; then Byte
            // refills on the way.
            if (m_filled - m_at >= kBytesTimeSize) {
                memcpy(b, &m_buffer[m_at], kBytesTimeSize);
                m_at += kBytesTimeSize;
            } else {
                for (uint8_t& byte : b) {
                    if (!Byte(byte)) {
                        return false;
                    }
                }
            }
            // The year is stored low byte first: E8 07 is 0xE8 | 0x07 << 8 = 2024.
            t = {b[0] | b[1] << 8, b[2], b[3], b[4], b[5], b[6]};
            break;
        }
        default:
            return false;
        }
        out = t;
        return true;
    }

private:
    // Overwrites the buffer, so it may be called only when m_at has reached m_filled. A failed
    // read looks the same as the end, and either one fails the record being read.
    bool Fill() {
        m_filled = m_spool.Read(m_buffer.data(), m_buffer.size());
        m_at = 0;
        return m_filled != 0;
    }

    ListingSpool& m_spool;
    std::vector<uint8_t> m_buffer;
    size_t m_at = 0, m_filled = 0;
};

} // namespace

bool MemoryListingSpool::Write(const void* bytes, size_t count) {
    m_bytes.append(static_cast<const char*>(bytes), count);
    return true;
}

bool MemoryListingSpool::Rewind() {
    m_read = 0;
    return true;
}

size_t MemoryListingSpool::Read(void* out, size_t count) {
    const size_t take = std::min(count, m_bytes.size() - m_read);
    memcpy(out, m_bytes.data() + m_read, take);
    m_read += take;
    return take;
}

ListingRecorder::ListingRecorder(ListingSpool& spool) : m_spool(spool), m_buffer(kBufferSize) {}

// m_used is cleared even after a failure, so the Put methods still find room; what they add is
// dropped and Finish reports the failure.
void ListingRecorder::Drain() {
    if (m_used != 0 && !m_failed && !m_spool.Write(m_buffer.data(), m_used)) {
        m_failed = true;
    }
    m_used = 0;
}

// Makes the next bytes fit in the buffer in one piece, so that callers can store them without
// further checks. bytes must not exceed the buffer's size.
void ListingRecorder::Room(size_t bytes) {
    if (m_buffer.size() - m_used < bytes) {
        Drain();
    }
}

void ListingRecorder::PutNumber(uint64_t value) {
    // 64 bits at seven a byte take at most ten bytes.
    Room(10);
    while (value >= 0x80) {
        m_buffer[m_used++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    m_buffer[m_used++] = static_cast<uint8_t>(value);
}

void ListingRecorder::PutText(const std::string& text) {
    PutNumber(text.size());
    if (text.size() > m_buffer.size() - m_used) {
        Drain();
        // The buffer, with the text's length in it, has gone out by now, so writing a text of 64
        // KiB or more directly keeps the order.
        if (text.size() >= m_buffer.size()) {
            if (!m_failed && !m_spool.Write(text.data(), text.size())) {
                m_failed = true;
            }
            return;
        }
    }
    memcpy(&m_buffer[m_used], text.data(), text.size());
    m_used += text.size();
}

void ListingRecorder::PutTime(const std::optional<DiscTime>& time) {
    Room(1 + kBytesTimeSize);
    if (!time) {
        m_buffer[m_used++] = kNoTime;
        return;
    }
    const DiscTime& t = *time;
    const auto small = [](int field) { return field >= 0 && field <= 0xFF; };
    // A negative or oversized field doesn't fit the seven bytes; such a time goes out as signed
    // numbers and comes back unchanged.
    if (t.year >= 0 && t.year <= 0xFFFF && small(t.month) && small(t.day) && small(t.hour) &&
        small(t.minute) && small(t.second)) {
        uint8_t* p = &m_buffer[m_used];
        p[0] = kBytesTime;
        p[1] = static_cast<uint8_t>(t.year);
        p[2] = static_cast<uint8_t>(t.year >> 8);
        p[3] = static_cast<uint8_t>(t.month);
        p[4] = static_cast<uint8_t>(t.day);
        p[5] = static_cast<uint8_t>(t.hour);
        p[6] = static_cast<uint8_t>(t.minute);
        p[7] = static_cast<uint8_t>(t.second);
        m_used += 1 + kBytesTimeSize;
        return;
    }
    m_buffer[m_used++] = kNumbersTime;
    for (int field : {t.year, t.month, t.day, t.hour, t.minute, t.second}) {
        PutNumber(Zigzag(field));
    }
}

void ListingRecorder::BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) {
    Room(1);
    m_buffer[m_used++] = kDirectory;
    PutText(path);
    PutTime(time);
}

void ListingRecorder::File(const DiscFile& file) {
    Room(1);
    m_buffer[m_used++] = kFile;
    PutText(file.name);
    PutNumber(file.size);
    PutTime(file.time);
    Room(1);
    m_buffer[m_used++] =
        static_cast<uint8_t>((file.hidden ? kHidden : 0) | (file.associated ? kAssociated : 0));
}

void ListingRecorder::EndDirectory() {
    Room(1);
    m_buffer[m_used++] = kEndDirectory;
}

bool ListingRecorder::Finish() {
    Room(1);
    // ReplayListing succeeds only on reaching this tag, which tells a whole record from one cut
    // short.
    m_buffer[m_used++] = kEnd;
    Drain();
    return !m_failed;
}

// Reads from wherever the spool stands, so the caller must have rewound it. Directories don't nest
// in the record: open tells whether a file or an end may come next.
bool ReplayListing(ListingSpool& spool, DiscListing& listing) {
    SpoolReader in(spool);
    bool open = false;
    std::string path;
    std::optional<DiscTime> time;
    for (;;) {
        uint8_t record;
        if (!in.Byte(record)) {
            return false;
        }
        switch (record) {
        case kDirectory:
            if (open || !in.Text(path) || !in.Time(time)) {
                return false;
            }
            listing.BeginDirectory(std::move(path), time);
            open = true;
            break;
        case kFile: {
            DiscFile file;
            uint8_t flags;
            if (!open || !in.Text(file.name) || !in.Number(file.size) || !in.Time(file.time) ||
                !in.Byte(flags) || flags > (kHidden | kAssociated)) {
                return false;
            }
            file.hidden = (flags & kHidden) != 0;
            file.associated = (flags & kAssociated) != 0;
            listing.AddFile(std::move(file));
            break;
        }
        case kEndDirectory:
            if (!open) {
                return false;
            }
            listing.EndDirectory();
            open = false;
            break;
        case kEnd:
            // An end inside an open directory counts as damage.
            return !open;
        default:
            return false;
        }
    }
}
