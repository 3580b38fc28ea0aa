/*
 * Presents a decoding failure in the shape of an ordinary listing: the message, the image size and
 * the error mode stand as entries of a single directory. AppendBadImageDocument only builds the
 * text, and WriteBadImageReport passes it on to be converted and written.
 */
#include "report/bad_image_document.h"

#include <windows.h>

#include "core/kw_string.h"
#include "report/report_field_text.h"
#include "report/report_file.h"

void AppendBadImageDocument(CKwTextBuffer& text, uint64_t imageSize, int errorMode) {
    SYSTEMTIME now;
    // Read once, so all entries bear the same time. This is local time, while the audio report's
    // system clock gives UTC.
    GetLocalTime(&now);
    CKwString timeText = FormatReportTime(now);

    CKwString line;
    text.Append("<ISOXML>\n");
    text.Append("<ISOHeader>\n");
    text.Append("</ISOHeader>\n");
    text.Append("<dir>\n");
    line.Format("<directory name=\"BAD ISO FILE: An Error occured during the decode of the ISO "
                "Image captured by Harlune\" time=\"%s\">\n",
                timeText.GetString());
    text.Append(line);
    line.Format(
        "<file name=\"Please report this issue to technical support,\" size=\"0\" time=\"%s\"/>\n",
        timeText.GetString());
    text.Append(line);
    char sizeText[21];
    FormatSize(imageSize, sizeText);
    // Only digits and the time text are put into these attributes, so nothing is escaped; a value
    // from elsewhere would need it.
    line.Format("<file name=\"ISO File Size:\" size=\"%s\" time=\"%s\"/>\n", sizeText,
                timeText.GetString());
    text.Append(line);
    line.Format("<file name=\"ErrorMode:\" size=\"%d\" time=\"%s\"/>\n", errorMode,
                timeText.GetString());
    text.Append(line);
    text.Append("</directory>\n");
    text.Append("</dir>\n");
    text.Append("</ISOXML>\n");
}

int WriteBadImageReport(const char* reportPath, uint64_t imageSize, int errorMode) {
    CKwTextBuffer text(1024, 0);
    AppendBadImageDocument(text, imageSize, errorMode);
    return WriteAnsiReport(reportPath, text.GetText());
}
