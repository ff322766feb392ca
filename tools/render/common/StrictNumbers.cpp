#include "StrictNumbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lirovan::render
{
    std::optional<int64_t> parseWholeNumber (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
            return std::nullopt;
        return (int64_t) text.getLargeIntValue();
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto s = text.toStdString();
        if (s.empty() || std::isspace ((unsigned char) s.front()))
            return std::nullopt;

        errno = 0;
        char* end = nullptr;
        const double value = std::strtod (s.c_str(), &end);
        // strtod also reads "inf", "nan" and hex floats; none of them is a
        // value anybody means for a parameter.
        if (end != s.c_str() + s.size() || errno == ERANGE || ! std::isfinite (value)
            || s.find_first_of ("xXnN") != std::string::npos)
            return std::nullopt;
        return value;
    }
}
