// A test's own time zone, whatever the machine's, and moments in UTC
// written as dates: for the tests of what is told in local time.
#pragma once

#include <ctime>
#include <optional>
#include <string>

// The process's TZ while it lives; the one before it after. Made before the
// programs a test starts, which take it on.
class TestTimeZone {
public:
    explicit TestTimeZone(const char* zone);
    ~TestTimeZone();
    TestTimeZone(const TestTimeZone&) = delete;
    TestTimeZone& operator=(const TestTimeZone&) = delete;

private:
    std::optional<std::string> before_;
};

// Seconds since 1970 of a moment in UTC.
std::time_t Utc(int year, int month, int day, int hour = 0, int minute = 0);
