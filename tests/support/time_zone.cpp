// A test's own time zone, and moments in UTC written as dates.
#include "tests/support/time_zone.h"

#include <cstdlib>

TestTimeZone::TestTimeZone(const char* zone) {
    // Copied before setenv can overwrite getenv's text; an unset TZ leaves before_ empty, which
    // makes the destructor unset it again.
    if (const char* now = std::getenv("TZ"))
        before_ = now;
    setenv("TZ", zone, 1);
    tzset();
}

TestTimeZone::~TestTimeZone() {
    if (before_)
        setenv("TZ", before_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::time_t Utc(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // Unlike mktime, timegm ignores TZ, so a living TestTimeZone does not shift the result.
    return timegm(&fields);
}
