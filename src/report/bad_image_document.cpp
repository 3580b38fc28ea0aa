#include "report/bad_image_document.h"

#include <windows.h>

#include "core/kw_string.h"
#include "report/audio_report.h"
#include "report/report_file.h"

void AppendBadImageDocument(CKwTextBuffer& text, const char* imagePath, int errorMode) {
    DWORD imageSize = 0;
    {
        FileHandle image(CreateFileA(imagePath, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (image.IsValid()) {
            imageSize = GetFileSize(image.Get(), nullptr);
            if (imageSize == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
                imageSize = 0;
            }
        }
    }
    SYSTEMTIME now;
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
    line.Format("<file name=\"ISO File Size:\" size=\"%d\" time=\"%s\"/>\n", int(imageSize),
                timeText.GetString());
    text.Append(line);
    line.Format("<file name=\"ErrorMode:\" size=\"%d\" time=\"%s\"/>\n", errorMode,
                timeText.GetString());
    text.Append(line);
    text.Append("</directory>\n");
    text.Append("</dir>\n");
    text.Append("</ISOXML>\n");
}

int WriteBadImageReport(const char* reportPath, const char* imagePath, int errorMode) {
    CKwTextBuffer text(1024, 0);
    AppendBadImageDocument(text, imagePath, errorMode);
    return WriteAnsiReport(reportPath, text.GetText());
}
