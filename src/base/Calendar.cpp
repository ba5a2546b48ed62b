// The Gregorian calendar's rules.
#include "base/Calendar.h"

namespace brm {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int WeekdayOf(int year, int month, int day) {
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12)
        return 1;
    int y = month < 3 ? year - 1 : year;
    int w = (day + kOffsets[month - 1] + y + y / 4 - y / 100 + y / 400) % 7;
    return w < 0 ? w + 7 : w;
}

int DayOfYear(const SYSTEMTIME& st) {
    int day = st.wDay;
    // A month outside 1 to 12 (the stamp is not validated) counts the whole months it passes.
    for (int m = 1; m < st.wMonth && m <= 12; ++m)
        day += DaysInMonth(st.wYear, m);
    return day;
}

// Weeks of an ISO 8601 week-numbering year: 53 when it starts on a Thursday, or on a Wednesday in a leap year.
static int IsoWeeksIn(int year) {
    auto p = [](int y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
    return p(year) == 4 || p(year - 1) == 3 ? 53 : 52;
}

void IsoWeek(const SYSTEMTIME& st, int& year, int& week) {
    int isoWeekday = st.wDayOfWeek == 0 ? 7 : st.wDayOfWeek;  // Monday 1 to Sunday 7
    year = st.wYear;
    week = (DayOfYear(st) - isoWeekday + 10) / 7;
    if (week < 1) {
        --year;
        week = IsoWeeksIn(year);
    } else if (week > IsoWeeksIn(year)) {
        ++year;
        week = 1;
    }
}

}  // namespace brm
