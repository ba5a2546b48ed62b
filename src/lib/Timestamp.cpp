// The YYYYMMDDHH24MISS parser.
#include "lib/Timestamp.h"
#include <cwchar>

namespace brm {

namespace {

constexpr ptrdiff_t kMinStampLength = 4;   // the year alone
constexpr ptrdiff_t kMaxStampLength = 14;  // down to the second

int Digits(const Char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - L'0');
    return v;
}

}  // namespace

bool ParseTimestamp(const Char* text, SYSTEMTIME& out, ValidateTime validate, ptrdiff_t length) {
    if (length < 0)
        length = static_cast<ptrdiff_t>(wcslen(text));
    if (length < kMinStampLength || length > kMaxStampLength || (length & 1))
        return false;
    // Digits only: blanks, a sign or "0x", which a general numeric test would let through, cannot be
    // read as fields.
    for (ptrdiff_t i = 0; i < length; ++i)
        if (text[i] < L'0' || text[i] > L'9')
            return false;
    int fields[6] = {Digits(text, 4), 1, 1, 0, 0, 0};
    for (int f = 1; f < 6 && 4 + 2 * f <= length; ++f)
        fields[f] = Digits(text + 2 + 2 * f, 2);
    out.wYear = static_cast<WORD>(fields[0]);
    out.wMonth = static_cast<WORD>(fields[1]);
    out.wDay = static_cast<WORD>(fields[2]);
    out.wHour = static_cast<WORD>(fields[3]);
    out.wMinute = static_cast<WORD>(fields[4]);
    out.wSecond = static_cast<WORD>(fields[5]);
    out.wMilliseconds = 0;
    out.wDayOfWeek = static_cast<WORD>(WeekdayOf(fields[0], fields[1], fields[2]));
    if (validate == ValidateTime::Yes) {
        // SystemTimeToFileTime under some hosts takes 29 February of any year; the month's length is
        // checked here so that every host refuses the same dates.
        if (fields[1] >= 1 && fields[1] <= 12 && fields[2] > DaysInMonth(fields[0], fields[1]))
            return false;
        FILETIME ft;
        if (!SystemTimeToFileTime(&out, &ft))
            return false;
    }
    return true;
}

}  // namespace brm
