#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bounds-checked, read-only view of a disc image with 64-bit offsets. Every
// read of the parsers goes through ReadAt into memory of their own; nothing
// maps the whole image. How the bytes are fetched (read ahead, on another
// thread) is the source's: the parsers only tell what they will read.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly length bytes at offset into out; false (out unspecified) when
    // any of the range lies outside the image or the read fails.
    virtual bool ReadAt(uint64_t offset, void* out, size_t length) const = 0;
    // The caller will read the length bytes at offset, among other reads and
    // in an order of its own: a source may read what it was told together,
    // in fewer reads. Only a hint: ignored, every read reads the same.
    virtual void WillRead(uint64_t offset, uint64_t length) const {
        (void)offset;
        (void)length;
    }
    // Sectors before this one only show again the image's own sectors that
    // follow it (a raw track placed on the disc shows its first sectors at its
    // start too); 0 for a source that shows each once.
    virtual uint64_t OwnSectorsFrom() const { return 0; }
    // For the 2,048-byte sector at offset that ReadAt can't read: whether it
    // is known to hold nothing (a raw image's form-2 or mode-0 sector of
    // zeros) rather than bytes that can't be read.
    virtual bool HoldsNothing(uint64_t offset) const {
        (void)offset;
        return false;
    }
    // What a reader accounts for: a structure it read and found sound, or the
    // data of a file it listed.
    enum class Accounted { Structure, Data };
    // The length bytes at offset are accounted for; a source that keeps no
    // account (the default) lets it pass. Changes no read's result.
    virtual void Account(uint64_t offset, uint64_t length, Accounted what) const {
        (void)offset;
        (void)length;
        (void)what;
    }
    // What a structure accounted for carries beyond what a listing shows (a
    // file record's attributes, a descriptor's application-use bytes): length
    // bytes, found at offset (the same payload found again counts once),
    // named by where they lie.
    enum class Payload { Attributes, ApplicationUse, Tail, Slack };
    virtual void AccountPayload(uint64_t offset, uint64_t length, Payload kind,
                                const std::string& where) const {
        (void)offset;
        (void)length;
        (void)kind;
        (void)where;
    }
    // The length bytes at offset that a listed file's data (Tail) or a
    // directory's last record (Slack) leaves unused in its last block (inside
    // a sector accounted for): a payload named where + name when they hold
    // anything but zeros. Looked at later, in sorted reads: at an AtRest or
    // when the account is read.
    virtual void AccountTail(uint64_t offset, uint64_t length, Payload kind, std::string_view where,
                             std::string_view name) const {
        (void)offset;
        (void)length;
        (void)kind;
        (void)where;
        (void)name;
    }
    // No read of the caller's own is under way: tails told may be looked at
    // now.
    virtual void AtRest() const {}
    // Whether tails wait to be looked at: a caller that comes to rest often
    // asks first.
    virtual bool RestWanted() const { return false; }
};

// A ByteSource over bytes in memory (fuzzing, tests).
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    const uint8_t* m_data;
    size_t m_size;
};
