// MORVO.exe: reads the disc image named in its command line and writes the
// image's ISOXML report into the current directory (the capture folder).
#include "core/kw_text_buffer.h"
#include "decoder/image/decoder_exit_codes.h"
#include "decoder/image/decoder_command_line.h"
#include "decoder/image/decoder_handles.h"
#include "decoder/disc_reader.h"
#include "decoder/image/listing_xml.h"
#include "decoder/image/raw_sector_source.h"
#include "decoder/image/read_ahead_source.h"
#include "decoder/win32_file_source.h"
#include "decoder/win32_decoder_handles.h"
#include "decoder/win32_file_spool.h"
#include "report/bad_image_document.h"
#include "report/report_file.h"

#include <windows.h>

#include <new>
#include <string>

namespace {

constexpr size_t kReadAheadWindow = 256 * 1024;
// Writers lay a tree's directories out near one another but not in the order
// they are listed: 4 MiB of windows serve the hops between them.
constexpr size_t kReadAheadWindows = 16;

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The drive character arrives in the ANSI code page; the report is UTF-8.
std::string AnsiToUtf8(const std::string& ansi) {
    if (ansi.empty()) {
        return {};
    }
    wchar_t wide[8];
    const int units =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide, 8);
    char utf8[32];
    const int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8,
                                                      nullptr, nullptr)
                                : 0;
    return bytes > 0 ? std::string(utf8, static_cast<size_t>(bytes)) : std::string("\xEF\xBF\xBD");
}

HANDLE HandleOf(uint64_t value) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

uint32_t Run() {
    const std::vector<DecoderArguments> readings =
        ParseDecoderArguments(DecoderCommandTail(GetCommandLineA()));
    if (readings.empty()) {
        return kDecoderExitBadArguments;
    }
    DecoderHandles handles;
    const bool inherited = TakeDecoderHandles(handles);
    // Names with commas can be read more than one way: the image on disk decides.
    const DecoderArguments* args = &readings.front();
    for (const DecoderArguments& reading : readings) {
        if (inherited) {
            break; // the handles name the files; the drive is read alike in every reading
        }
        if (IsFile(reading.image)) {
            args = &reading;
            break;
        }
    }

    Win32FileSource image;
    if (!(inherited ? image.Adopt(HandleOf(handles.image)) : image.Open(args->image.c_str()))) {
        return kDecoderExitImageUnreadable;
    }
    // The report goes to a temporary file in the report's folder as the image
    // is read, so that only the directories still to visit are held.
    const size_t slash = args->report.rfind('\\');
    const std::string folder = slash == std::string::npos ? "" : args->report.substr(0, slash + 1);
    const std::string name = args->report.substr(folder.size());
    ReportFileWriter report;
    if (!(inherited ? report.BeginOnFile(HandleOf(handles.report))
                    : report.Begin(folder.c_str())) ||
        !report.Append(kXmlDeclaration, kXmlDeclarationLength)) {
        return kDecoderExitReportNotWritten;
    }
    // Hosts read a report's size in 32 bits.
    uint64_t written = kXmlDeclarationLength;
    // What a 32-bit host can load bounds the report, its declaration included.
    static_assert(kXmlDeclarationLength == kReportDeclarationBytes);
    ListingXmlWriter xml([&](std::string_view piece) {
        written += piece.size();
        return written <= 0xFFFFFFFFu && report.Append(piece.data(), piece.size());
    });

    // Directory records and file entries lie close together: one read fetches
    // the next many of them.
    // A raw sector image (a .bin, under whatever name) is read by its user data.
    const ImageUserData data(image);
    // What the walks tell they will read is read on another thread, from the
    // file itself only: a raw image's sectors are read here.
    const ReadAheadSource cached(data.Get(), kReadAheadWindow, kReadAheadWindows,
                                 &data.Get() == &image ? &image : nullptr);
    DiscListing listing;
    listing.sink = &xml;
    // A bridge disc's UDF listing waits here while its ISO 9660 trees are read.
    Win32FileSpool spool(folder);
    if (ReadDiscListing(cached, listing, &spool) == DiscVolume::None) {
        if (inherited) {
            CKwTextBuffer text(1024, 0);
            AppendBadImageDocument(text, image.Size(), kBadImageNoVolume);
            return report.Rewind() && AppendAnsiReport(report, text.GetText()) && report.Seal()
                       ? kDecoderExitNoVolume
                       : kDecoderExitReportNotWritten;
        }
        report.Abort();
        return WriteBadImageReport(args->report.c_str(), image.Size(), kBadImageNoVolume)
                   ? kDecoderExitNoVolume
                   : kDecoderExitReportNotWritten;
    }
    // The library moves a handed-down file into place itself.
    if (!xml.Finish(listing, AnsiToUtf8(args->drive)) ||
        !(inherited ? report.Seal() : report.Commit(name.c_str()))) {
        return kDecoderExitReportNotWritten;
    }
    return listing.Incomplete() || xml.OverBudget() ? kDecoderExitPartialListing
           : listing.unlistedBytes != 0             ? kDecoderExitUnlistedData
                                                    : kDecoderExitListed;
}

} // namespace

int main() {
    try {
        return static_cast<int>(Run());
    } catch (...) { // memory ran out (std::bad_alloc or the string's own error)
        return kDecoderExitOutOfMemory;
    }
}
