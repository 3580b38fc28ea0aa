#include "isoxml_reader.h"

#include "page_text.h"
#include "report/report_file.h"
#include "report/utf8.h"

#include <windows.h>

#include <objidl.h>
#include <xmllite.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

template <typename T> class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }
    T** Out() { return &m_object; }
    T* operator->() const { return m_object; }

private:
    T* m_object = nullptr;
};

// Reads from bytes the caller keeps alive for the stream's whole life.
class MemoryStream final : public ISequentialStream {
public:
    explicit MemoryStream(std::string_view bytes) : m_bytes(bytes) {}
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    ~MemoryStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream)) {
            *object = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The stream lives on its reader's caller's stack and outlives the reader.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
        const size_t count = std::min<size_t>(size, m_bytes.size() - m_at);
        std::memcpy(buffer, m_bytes.data() + m_at, count);
        m_at += count;
        if (read != nullptr) {
            *read = static_cast<ULONG>(count);
        }
        return count < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
        return STG_E_ACCESSDENIED;
    }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
};

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// From the system folder only: never a DLL of the same name beside a report
// or in the current folder.
CreateXmlReaderFunction XmlReaderFactory() {
    static const CreateXmlReaderFunction factory = []() -> CreateXmlReaderFunction {
        HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<CreateXmlReaderFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
    }();
    return factory;
}

// Valid UTF-8 holding no character XML 1.0 forbids. Checked here, before the
// XML reader, because Wine's reader turns invalid bytes into U+FFFD where
// Windows' refuses them.
bool CheckCharacters(std::string_view text, std::string& reason) {
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const char32_t c = DecodeUtf8(text, at);
        const bool allowed = c != kInvalidUtf8 &&
                             (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0xFFFE &&
                             c != 0xFFFF;
        if (!allowed) {
            reason = "it is not well-formed XML: byte " + std::to_string(start) +
                     (c == kInvalidUtf8 ? " is not UTF-8" : " is a character XML does not allow");
            return false;
        }
    }
    return true;
}

// A value as UTF-8; false for a lone surrogate or a character XML forbids,
// which a character reference can carry past Wine's reader.
bool ToUtf8(const WCHAR* value, UINT length, std::string& out) {
    for (UINT i = 0; i < length; ++i) {
        const WCHAR c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == length || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF ||
                   (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            return false;
        }
    }
    out.resize(size_t{length} * 3);
    out.resize(Utf16ToUtf8(reinterpret_cast<const char16_t*>(value), out.data(), out.size()));
    return true;
}

enum class Element {
    Document,
    IsoXml,
    Header,
    VolumeIdentifier,
    CreationTime,
    ModificationTime,
    Dir,
    Directory,
    File,
    Destination,
    Drive,
};

struct ElementRule {
    const wchar_t* name;
    Element element;
    Element parent;
};

const ElementRule kRules[] = {
    {L"ISOXML", Element::IsoXml, Element::Document},
    {L"ISOHeader", Element::Header, Element::IsoXml},
    {L"VolumeIdentifier", Element::VolumeIdentifier, Element::Header},
    {L"VolumeCreationDateAndTime", Element::CreationTime, Element::Header},
    {L"VolumeModificationDateAndTime", Element::ModificationTime, Element::Header},
    {L"dir", Element::Dir, Element::IsoXml},
    {L"directory", Element::Directory, Element::Dir},
    {L"file", Element::File, Element::Directory},
    {L"destination", Element::Destination, Element::IsoXml},
    {L"drive", Element::Drive, Element::Destination},
};

// The element's attributes this program reads, each at most once.
struct Attributes {
    explicit Attributes(std::vector<const wchar_t*> names)
        : names(std::move(names)), values(this->names.size()), seen(this->names.size()) {}
    std::vector<const wchar_t*> names;
    std::vector<std::string> values;
    std::vector<bool> seen;
};

class Reader {
public:
    Reader(IXmlReader& xml, const IsoXmlLimits& limits, ReportDocument& document)
        : m_xml(xml), m_limits(limits), m_document(document) {}

    bool Run(size_t textSize, std::string& reason) {
        XmlNodeType type;
        HRESULT hr;
        size_t nodes = 0;
        while ((hr = m_xml.Read(&type)) == S_OK) {
            // Each node takes at least one byte of the text; Wine's reader, at
            // the end of a cut document, repeats its last node instead. Only
            // tags are held to a moving position: Wine gives white space after
            // the root the position of the node before it.
            const bool tag = type == XmlNodeType_Element || type == XmlNodeType_EndElement;
            if (++nodes > textSize || (tag && !Advanced()) ||
                (type == XmlNodeType_EndElement && m_open.empty())) {
                return Fail(reason, "it is not well-formed XML: it ends before its document does");
            }
            switch (type) {
            case XmlNodeType_Element:
                if (!OnElement(reason)) {
                    return false;
                }
                break;
            case XmlNodeType_EndElement:
                m_rootClosed = m_open.back() == Element::IsoXml;
                m_open.pop_back();
                break;
            case XmlNodeType_Text:
            case XmlNodeType_CDATA:
                return Fail(reason, "it holds text where a report holds only elements");
            default: // declaration, white space, comments, processing instructions
                break;
            }
        }
        if (FAILED(hr)) {
            return Fail(reason, ReaderError(hr));
        }
        if (!m_rootClosed || !m_open.empty()) {
            return Fail(reason, "it is not well-formed XML: it ends before its document does");
        }
        return true;
    }

private:
    bool Fail(std::string& reason, const std::string& why) {
        reason = why;
        return false;
    }

    std::string Where() {
        UINT line = 0;
        UINT position = 0;
        m_xml.GetLineNumber(&line);
        m_xml.GetLinePosition(&position);
        return " (line " + std::to_string(line) + ", position " + std::to_string(position) + ")";
    }

    std::string ReaderError(HRESULT hr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        if (hr == static_cast<HRESULT>(WC_E_DTDPROHIBITED)) {
            return "it holds a document type declaration, which reports never do" + Where();
        }
        if (hr == static_cast<HRESULT>(SC_E_MAXELEMENTDEPTH)) {
            return "its elements nest deeper than a report's do" + Where();
        }
        return std::string("it is not well-formed XML (XmlLite error ") + code + ")" + Where();
    }

    bool Advanced() {
        UINT line = 0;
        UINT position = 0;
        m_xml.GetLineNumber(&line);
        m_xml.GetLinePosition(&position);
        const bool advanced = line > m_line || (line == m_line && position > m_position);
        m_line = line;
        m_position = position;
        return advanced;
    }

    bool OnElement(std::string& reason) {
        // Wine's reader writes through every pointer it is given: none is null.
        const WCHAR* name = nullptr;
        const WCHAR* prefix = nullptr;
        const WCHAR* uri = nullptr;
        UINT nameLength = 0;
        UINT prefixLength = 0;
        UINT uriLength = 0;
        m_xml.GetLocalName(&name, &nameLength);
        m_xml.GetPrefix(&prefix, &prefixLength);
        m_xml.GetNamespaceUri(&uri, &uriLength);
        const Element parent = m_open.empty() ? Element::Document : m_open.back();
        const ElementRule* rule = nullptr;
        for (const ElementRule& candidate : kRules) {
            if (prefixLength == 0 && uriLength == 0 && std::wcscmp(candidate.name, name) == 0 &&
                candidate.parent == parent) {
                rule = &candidate;
            }
        }
        if (rule == nullptr || (rule->element == Element::IsoXml && m_rootSeen)) {
            return Fail(reason, "it holds an element a report does not hold there" + Where());
        }
        const bool empty = m_xml.IsEmptyElement();
        if (!OnKnownElement(rule->element, reason)) {
            return false;
        }
        if (rule->element == Element::IsoXml) {
            m_rootSeen = true;
            m_rootClosed = empty;
        }
        if (!empty) {
            m_open.push_back(rule->element);
        }
        return true;
    }

    // Reads the named attributes; false when one is missing, repeated or not
    // text XML allows.
    bool ReadAttributes(Attributes& wanted, std::string& reason) {
        for (HRESULT hr = m_xml.MoveToFirstAttribute(); hr == S_OK;
             hr = m_xml.MoveToNextAttribute()) {
            const WCHAR* name = nullptr;
            const WCHAR* prefix = nullptr;
            const WCHAR* value = nullptr;
            UINT nameLength = 0;
            UINT prefixLength = 0;
            UINT length = 0;
            m_xml.GetLocalName(&name, &nameLength);
            m_xml.GetPrefix(&prefix, &prefixLength);
            m_xml.GetValue(&value, &length);
            for (size_t i = 0; i < wanted.names.size(); ++i) {
                if (prefixLength != 0 || std::wcscmp(wanted.names[i], name) != 0) {
                    continue;
                }
                // Wine's reader lets a repeated attribute through.
                if (wanted.seen[i]) {
                    m_xml.MoveToElement();
                    return Fail(reason,
                                "it is not well-formed XML: an attribute is repeated" + Where());
                }
                wanted.seen[i] = true;
                if (!ToUtf8(value, length, wanted.values[i])) {
                    m_xml.MoveToElement();
                    return Fail(reason, "it is not well-formed XML: a value holds a character "
                                        "XML does not allow" +
                                            Where());
                }
            }
        }
        m_xml.MoveToElement();
        return true;
    }

    bool Require(const Attributes& attributes, size_t count, std::string& reason) {
        for (size_t i = 0; i < count; ++i) {
            if (!attributes.seen[i]) {
                return Fail(reason, "an element lacks a value every report gives it" + Where());
            }
        }
        return true;
    }

    // Sizes are unsigned decimals. Bad-image documents of earlier versions
    // wrote their entries as signed 32-bit numbers, so an image of 2 GiB or
    // more reads negative there; its size is then the unsigned reading of
    // those bits.
    bool ParseSize(const std::string& text, bool signed32, uint64_t& size) {
        std::string_view digits = text;
        const bool negative = signed32 && !digits.empty() && digits[0] == '-';
        if (negative) {
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.size() > 20) {
            return false;
        }
        uint64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - uint64_t(c - '0')) / 10) {
                return false;
            }
            value = value * 10 + uint64_t(c - '0');
        }
        if (negative) {
            if (value == 0 || value > 0x80000000u) {
                return false;
            }
            value = 0x100000000ull - value;
        }
        size = value;
        return true;
    }

    bool CountEntry(std::string& reason) {
        if (++m_entries > m_limits.maxEntries) {
            return Fail(reason, "it lists more than " + FormatCount(m_limits.maxEntries) +
                                    " folders and files, more than a page shows");
        }
        return true;
    }

    bool OnKnownElement(Element element, std::string& reason) {
        switch (element) {
        case Element::VolumeIdentifier:
        case Element::CreationTime:
        case Element::ModificationTime: {
            Attributes a({L"param"});
            if (!ReadAttributes(a, reason) || !Require(a, 1, reason)) {
                return false;
            }
            if (element == Element::VolumeIdentifier) {
                m_document.hasVolumeIdentifier = true;
                m_document.volumeIdentifier = std::move(a.values[0]);
            } else {
                (element == Element::CreationTime ? m_document.creationTime
                                                  : m_document.modificationTime) =
                    std::move(a.values[0]);
            }
            return true;
        }
        case Element::Directory: {
            Attributes a({L"name", L"time"});
            if (!ReadAttributes(a, reason) || !Require(a, 1, reason) || !CountEntry(reason)) {
                return false;
            }
            m_document.directories.push_back({std::move(a.values[0]), std::move(a.values[1]), {}});
            return true;
        }
        case Element::File: {
            Attributes a({L"name", L"size", L"time"});
            if (!ReadAttributes(a, reason) || !Require(a, 2, reason) || !CountEntry(reason)) {
                return false;
            }
            ReportDirectory& directory = m_document.directories.back();
            uint64_t size = 0;
            if (!ParseSize(a.values[1], directory.name == kBadImageDirectoryName, size)) {
                return Fail(reason, "a file's size is not a number of bytes" + Where());
            }
            directory.files.push_back({std::move(a.values[0]), size, std::move(a.values[2])});
            return true;
        }
        case Element::Drive: {
            Attributes a({L"name"});
            if (!ReadAttributes(a, reason) || !Require(a, 1, reason)) {
                return false;
            }
            m_document.hasDrive = true;
            m_document.drive = std::move(a.values[0]);
            return true;
        }
        default:
            return true;
        }
    }

    IXmlReader& m_xml;
    const IsoXmlLimits& m_limits;
    ReportDocument& m_document;
    std::vector<Element> m_open;
    bool m_rootSeen = false;
    bool m_rootClosed = false;
    size_t m_entries = 0;
    UINT m_line = 0;
    UINT m_position = 0;
};

} // namespace

bool ReadIsoXml(std::string_view text, const IsoXmlLimits& limits, ReportDocument& document,
                std::string& reason) {
    document = ReportDocument();
    if (text.size() > limits.maxBytes) {
        reason = "it is " + FormatByteSize(text.size()) + " long; a page shows reports of up to " +
                 FormatByteSize(limits.maxBytes);
        return false;
    }
    if (text.substr(0, kXmlDeclarationLength) !=
        std::string_view(kXmlDeclaration, kXmlDeclarationLength)) {
        reason = "it does not start with the XML declaration every report starts with";
        return false;
    }
    if (!CheckCharacters(text, reason)) {
        return false;
    }
    const CreateXmlReaderFunction create = XmlReaderFactory();
    if (create == nullptr) {
        reason = "Windows' XML reader (xmllite.dll) could not be loaded";
        return false;
    }
    MemoryStream stream(text); // before the reader, which holds it to the end
    ComRef<IXmlReader> xml;
    if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(xml.Out()), nullptr)) ||
        FAILED(xml->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
        FAILED(xml->SetProperty(XmlReaderProperty_XmlResolver, 0)) ||
        FAILED(xml->SetProperty(XmlReaderProperty_MaxElementDepth, limits.maxElementDepth)) ||
        FAILED(xml->SetInput(&stream))) {
        reason = "Windows' XML reader could not be set up";
        return false;
    }
    Reader reader(*xml.operator->(), limits, document);
    if (!reader.Run(text.size(), reason)) {
        document = ReportDocument();
        return false;
    }
    return true;
}
