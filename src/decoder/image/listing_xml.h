#pragma once
#include "decoder/image/disc_listing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// "YYYY-MM-DD hh:mm:ss"; a time the image does not give reads
// "0000-00-00 00:00:00", as ISO 9660 writes "not specified" with zeros.
std::string FormatDiscTime(const std::optional<DiscTime>& time);

// The most a report file may hold: a 32-bit host loads it whole and then its
// Base64 form, a third larger, beside it. MORVO.exe writes the XML
// declaration before the document, which gets the rest.
constexpr uint64_t kReportBudgetBytes = 256ull << 20;
constexpr uint64_t kReportDeclarationBytes = 39;
constexpr uint64_t kDocumentBudgetBytes = kReportBudgetBytes - kReportDeclarationBytes;
// Room kept for the end of the document: the open directory's end, the
// incomplete-listing element with every reason, the destination.
constexpr uint64_t kReportClosingBytes = 4096;

// Writes the ISOXML document of a data disc as a reader lists it: UTF-8, one
// element per line, "\n" line ends, no XML declaration. Each directory goes
// out as it comes, so the document is never held whole; out takes the text
// in pieces and answers false when it could not keep one.
//
// The document stays within budget bytes (unless its header and closing alone
// exceed them): the first directory or file whose line would leave less than
// kReportClosingBytes is left out, and so is everything after it; an open
// directory is still closed, and the listing ends as incomplete for the
// report budget.
class ListingXmlWriter final : public ListingSink {
public:
    using Output = std::function<bool(std::string_view)>;
    explicit ListingXmlWriter(Output out, uint64_t budget = kDocumentBudgetBytes)
        : m_out(std::move(out)), m_budget(budget) {}

    void Header(const std::string& volumeIdentifier, const std::optional<DiscTime>& creationTime,
                const std::optional<DiscTime>& modificationTime) override;
    void BeginDirectory(const std::string& path, const std::optional<DiscTime>& time) override;
    void File(const DiscFile& file) override;
    void EndDirectory() override;

    // The end of the document: for an incomplete listing a directory element
    // naming why, then the destination (left out when driveUtf8 is empty).
    // True when out kept every piece.
    bool Finish(const DiscListing& listing, std::string_view driveUtf8);

    // True once an entry was left out for the budget.
    bool OverBudget() const { return m_overBudget; }

private:
    void Pass(bool all);
    // False, and over budget from then on, when held bytes of text not yet
    // passed on would leave too little room for the document's end.
    bool Admit(size_t held);
    char* WriteTime(char* out, const std::optional<DiscTime>& time);
    // Room for bytes more at the end of the text: where to write them.
    char* Room(size_t bytes);
    void Append(std::string_view text);
    void AppendEscaped(std::string_view utf8);
    void AppendParamLine(const char* element, std::string_view value);

    Output m_out;
    // The text not yet passed on. Not a std::string: growing one clears the
    // new room first, a call into the C library for every file.
    std::unique_ptr<char[]> m_text;
    size_t m_used = 0;
    size_t m_capacity = 0;
    // The files of a directory mostly carry one time: formatted once.
    std::optional<DiscTime> m_lastTime;
    std::string m_lastTimeText = "0000-00-00 00:00:00";
    bool m_headerSent = false;
    bool m_failed = false;
    uint64_t m_budget;
    uint64_t m_passed = 0; // bytes handed to out so far
    bool m_overBudget = false;
    bool m_directoryOpen = false; // its start was written, its end not yet
};

// The whole document of a listing held in memory.
std::string BuildListingDocument(const DiscListing& listing, std::string_view driveUtf8);
