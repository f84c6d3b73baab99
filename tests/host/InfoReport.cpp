/*
 * Splits the host tool's --info output into key-value items, parsed parameter lines, and lines
 * that fit neither.
 */
#include "tests/host/InfoReport.h"

#include <sstream>

namespace rfenzo::test
{
namespace
{
std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (' ');
    const auto last = text.find_last_not_of (' ');
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}
} // namespace

InfoReport InfoReport::parse (const std::string& output)
{
    InfoReport report;
    std::istringstream lines (output);

    for (std::string line; std::getline (lines, line);)
    {
        // Only the first ": " splits the line, so a value may contain more of them. A line without
        // one, including an empty line, is kept as malformed.
        const auto colon = line.find (": ");

        if (colon == std::string::npos)
        {
            report.malformedLines.push_back (line);
            continue;
        }

        const auto key = line.substr (0, colon);
        const auto value = line.substr (colon + 2);

        if (key != "parameter")
        {
            // A key seen twice keeps its last value.
            report.items[key] = value;
            continue;
        }

        std::vector<std::string> fields;
        std::istringstream parts (value);

        // getline yields no field after a trailing bar, so "a | b | c | d | e |" still gives five
        // fields. Trimming removes spaces only.
        for (std::string field; std::getline (parts, field, '|');)
            fields.push_back (trimmed (field));

        if (fields.size() == 5)
            report.parameters.push_back ({ fields[0], fields[1], fields[2], fields[3], fields[4] });
        else
            report.malformedLines.push_back (line);
    }

    return report;
}
} // namespace rfenzo::test
