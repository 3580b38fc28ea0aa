/*
 * Formats sizes and times as the plain text that reports carry.
 */
#include "report/report_field_text.h"

void FormatSize(uint64_t size, char (&out)[21]) {
    char digits[21];
    int count = 0;
    // Digits come out last first and are reversed below; testing afterwards makes zero "0". The
    // largest value has 20 digits.
    do {
        digits[count++] = char('0' + size % 10);
        size /= 10;
    } while (size != 0);
    for (int i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    out[count] = '\0';
}

CKwString FormatReportTime(const SYSTEMTIME& time) {
    CKwString text;
    text.Format("%04d-%02d-%02d %02d:%02d:%02d", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
    return text;
}
