#pragma once
// Whether a report is one the library or the decoder wrote: they write one
// fixed form, byte for byte, so a report that differs from it was changed or
// made by something else. Its page says so; it is still shown. No Win32 in it.
#include "report_document.h"

#include <string>
#include <string_view>

// Empty when text is exactly the form the writers give document; otherwise
// what differs, in plain words with no text from the report in them.
std::string DescribeUnusualForm(std::string_view text, const ReportDocument& document);
