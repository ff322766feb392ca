/*
 * Converts between juce::Time and UTC text of the form YYYY-MM-DDTHH:MM:SS, with .mmm only when
 * the milliseconds are nonzero, and a trailing Z. timeFromText accepts only that strict shape: an
 * optional fraction of any length, then Z or ±hh:mm. Anything else gives an empty optional.
 */
#include "ProfileTime.h"

#include <cmath>
#include <ctime>

namespace lirovan::voices
{
juce::String timeToText (juce::Time t)
{
    const auto ms = t.toMilliseconds();
    // floor keeps millis in 0 to 999 before 1970: -1 ms gives second -1 and 999 ms.
    const std::time_t seconds = (std::time_t) std::floor ((double) ms / 1000.0);
    const int millis = (int) (ms - (juce::int64) seconds * 1000);
    std::tm utc {};
    gmtime_r (&seconds, &utc);
    char text[48];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &utc);
    juce::String result (text);
    if (millis != 0)
        result << "." << juce::String (millis).paddedLeft ('0', 3);
    return result + "Z";
}

std::optional<juce::Time> timeFromText (const juce::String& text)
{
    const auto s = text.toStdString();
    size_t pos = 0;
    // Reads exactly the given number of digits, then range-checks them, so a one-digit month or a
    // year before 1970 fails.
    const auto number = [&] (int digits, int lowest, int highest) -> std::optional<int> {
        if (pos + (size_t) digits > s.size())
            return {};
        int v = 0;
        for (int i = 0; i < digits; ++i, ++pos)
        {
            if (s[pos] < '0' || s[pos] > '9')
                return {};
            v = v * 10 + (s[pos] - '0');
        }
        if (v < lowest || v > highest)
            return {};
        return v;
    };
    const auto literal = [&] (char c) { return pos < s.size() && s[pos] == c ? (++pos, true) : false; };

    const auto year = number (4, 1970, 9999);
    // Each field is read only after its separator matches; a missing one leaves that field empty
    // and the check below rejects the text.
    const auto month = literal ('-') ? number (2, 1, 12) : std::nullopt;
    const auto day = literal ('-') ? number (2, 1, 31) : std::nullopt;
    const auto hour = literal ('T') ? number (2, 0, 23) : std::nullopt;
    const auto minute = literal (':') ? number (2, 0, 59) : std::nullopt;
    // 60 is allowed and timegm carries it into the next minute; at 23:59:60 that changes the day,
    // which the check below rejects.
    const auto second = literal (':') ? number (2, 0, 60) : std::nullopt;
    if (! (year && month && day && hour && minute && second))
        return {};

    double fraction = 0.0;
    if (literal ('.'))
    {
        const auto start = pos;
        for (double scale = 0.1; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, scale *= 0.1)
            fraction += (s[pos] - '0') * scale;
        if (pos == start)
            return {};
    }

    int offsetMinutes = 0;
    if (! literal ('Z'))
    {
        const bool ahead = literal ('+');
        if (! ahead && ! literal ('-'))
            return {};
        const auto h = number (2, 0, 23);
        const auto m = literal (':') ? number (2, 0, 59) : std::nullopt;
        if (! (h && m))
            return {};
        // +hh:mm is ahead of UTC, so it is subtracted: 12:00+02:00 becomes 10:00Z.
        offsetMinutes = (ahead ? 1 : -1) * (*h * 60 + *m);
    }
    if (pos != s.size())
        return {};

    std::tm utc {};
    utc.tm_year = *year - 1900;
    utc.tm_mon = *month - 1;
    utc.tm_mday = *day;
    utc.tm_hour = *hour;
    utc.tm_min = *minute;
    utc.tm_sec = *second;
    const auto normalised = utc;
    const std::time_t seconds = timegm (&utc);
    // A day the month does not have (2026-02-30) moves to another month.
    if (utc.tm_mday != normalised.tm_mday || utc.tm_mon != normalised.tm_mon)
        return {};
    // floor drops digits past the millisecond: .1239 gives 123. The small nudge keeps a sum
    // landing a hair below a whole millisecond from losing it.
    const auto ms = ((juce::int64) seconds - offsetMinutes * 60) * 1000 + (juce::int64) std::floor (fraction * 1000.0 + 1.0e-6);
    return juce::Time (ms);
}
}
