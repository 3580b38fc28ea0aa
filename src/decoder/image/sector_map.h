#pragma once
#include "decoder/image/byte_source.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The sectors of an image that its readers accounted for, one bit each (a
// 25 GB disc takes 1.5 MB): what a listed file's extents occupy and every
// structure read or recognised. A range marks every sector it touches, so
// that nothing a reader accounted for is ever reported as unlisted.
class SectorMap {
public:
    static constexpr uint64_t kSectorSize = 2048;
    // Images beyond this are accounted for up to it only.
    static constexpr uint64_t kMostSectors = uint64_t{1} << 26; // 128 GiB

    explicit SectorMap(uint64_t imageBytes);
    void Mark(uint64_t offset, uint64_t length);
    bool Marked(uint64_t sector) const {
        return sector < m_sectors && (m_bits[sector / 64] >> (sector % 64) & 1) != 0;
    }
    // What is marked before sector from is marked at from on too: the
    // sectors there are what the image shows again (OwnSectorsFrom).
    void MarkRepeated(uint64_t from);
    // The sectors the map covers.
    uint64_t Sectors() const { return m_sectors; }
    // The first sector at or after from that is (marked ? marked : unmarked),
    // Sectors() when none.
    uint64_t Next(uint64_t from, bool marked) const;

    // Payloads inside the structures marked (ByteSource::AccountPayload), as
    // found; the first kMostPayloadsNamed keep their name, the rest are summed
    // by kind.
    struct Payload {
        uint64_t offset = 0, length = 0;
        ByteSource::Payload kind = ByteSource::Payload::Attributes;
        std::string where; // empty past the named ones
    };
    static constexpr size_t kMostPayloadsNamed = 256;
    void AddPayload(uint64_t offset, uint64_t length, ByteSource::Payload kind,
                    const std::string& where);
    const std::vector<Payload>& Payloads() const { return m_payloads; }

    // Tails told (ByteSource::AccountTail), a sector's first to its end only, kept until
    // CheckTails reads them: those holding anything but zeros become
    // payloads. Due when kTailsAtOnce wait.
    static constexpr size_t kTailsAtOnce = 16384;
    static constexpr uint64_t kMostTailBytes = 64 * 1024; // a block, at most
    void AddTail(uint64_t offset, uint64_t length, ByteSource::Payload kind, std::string_view where,
                 std::string_view name);
    bool TailsDue() const { return m_tails.size() >= kTailsAtOnce; }
    void CheckTails(const ByteSource& image);

private:
    struct Tail {
        uint64_t offset;
        uint32_t length;
        ByteSource::Payload kind;
        size_t nameAt, nameLength; // of where and name, in m_tailNames
    };
    uint64_t m_sectors;
    std::vector<uint64_t> m_bits;
    std::vector<Payload> m_payloads;
    std::vector<uint64_t> m_tailSeen; // a bit per sector whose tail was told
    std::vector<Tail> m_tails;
    std::unordered_set<uint64_t> m_partTailsReported; // those ending inside a sector
    std::string m_tailNames;
};

// Whether the length bytes at p are all zero.
bool AllZero(const uint8_t* p, size_t length);

// The image, every call passed on; what it accounts for is the subclass's.
class ForwardingSource : public ByteSource {
public:
    explicit ForwardingSource(const ByteSource& image) : m_image(image) {}
    uint64_t Size() const override { return m_image.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        return m_image.ReadAt(offset, out, length);
    }
    void WillRead(uint64_t offset, uint64_t length) const override {
        m_image.WillRead(offset, length);
    }
    uint64_t OwnSectorsFrom() const override { return m_image.OwnSectorsFrom(); }
    bool HoldsNothing(uint64_t offset) const override { return m_image.HoldsNothing(offset); }
    void AccountPayload(uint64_t offset, uint64_t length, Payload kind,
                        const std::string& where) const override {
        m_image.AccountPayload(offset, length, kind, where);
    }
    void AccountTail(uint64_t offset, uint64_t length, Payload kind, std::string_view where,
                     std::string_view name) const override {
        m_image.AccountTail(offset, length, kind, where, name);
    }
    void AtRest() const override { m_image.AtRest(); }
    bool RestWanted() const override { return m_image.RestWanted(); }

protected:
    const ByteSource& m_image;
};

// The image, with what its readers account for kept in map.
class AccountedSource final : public ForwardingSource {
public:
    AccountedSource(const ByteSource& image, SectorMap& map)
        : ForwardingSource(image), m_map(map) {}
    void Account(uint64_t offset, uint64_t length, Accounted) const override {
        m_map.Mark(offset, length);
    }
    void AccountPayload(uint64_t offset, uint64_t length, Payload kind,
                        const std::string& where) const override {
        m_map.AddPayload(offset, length, kind, where);
    }
    void AccountTail(uint64_t offset, uint64_t length, Payload kind, std::string_view where,
                     std::string_view name) const override {
        m_map.AddTail(offset, length, kind, where, name);
    }
    void AtRest() const override {
        m_image.AtRest();
        if (m_map.TailsDue()) {
            m_map.CheckTails(m_image);
        }
    }
    bool RestWanted() const override { return m_map.TailsDue(); }

private:
    SectorMap& m_map;
};

// The image, passing on only what is accounted for as a structure: a walk
// through it marks what it reads, not the data it names.
class StructuresOnly final : public ForwardingSource {
public:
    explicit StructuresOnly(const ByteSource& image) : ForwardingSource(image) {}
    void Account(uint64_t offset, uint64_t length, Accounted what) const override {
        if (what == Accounted::Structure) {
            m_image.Account(offset, length, what);
        }
    }
    void AccountTail(uint64_t offset, uint64_t length, Payload kind, std::string_view where,
                     std::string_view name) const override {
        if (kind != Payload::Tail) {
            m_image.AccountTail(offset, length, kind, where, name);
        }
    }
};
