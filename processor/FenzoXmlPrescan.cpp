/*
 * Measures how deeply elements nest in XML text without parsing it. isWithinDepth walks from one
 * '<' to the next. It skips comments, CDATA sections and processing instructions whole, and
 * refuses any other "<!" construct. For each tag, findTagEnd finds the closing '>' while ignoring
 * any inside quoted attribute values. A running depth rises on each open tag and falls on each
 * closing one, and the scan stops as soon as an open tag would pass the limit.
 */
#include "processor/FenzoXmlPrescan.h"

#include <cstring>
#include <string_view>

namespace rfenzo
{
namespace
{
// The position just past the first terminator at or after from, or npos.
size_t skipPast (std::string_view text, size_t from, std::string_view terminator) noexcept
{
    const auto found = text.find (terminator, from);
    return found == std::string_view::npos ? found : found + terminator.size();
}

// The position of the '>' that ends the tag starting at from, with '>' inside quoted attribute
// values skipped, or npos.
size_t findTagEnd (std::string_view text, size_t from) noexcept
{
    char quote = 0;

    for (auto i = from; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            return i;
        }
    }

    return std::string_view::npos;
}
} // namespace

bool FenzoXmlPrescan::isWithinDepth (const char* data, size_t numBytes, int maximumDepth) noexcept
{
    // A null pointer counts as empty text only when no bytes are claimed.
    if (data == nullptr)
        return numBytes == 0;

    const std::string_view text (data, numBytes);
    constexpr auto npos = std::string_view::npos;
    int depth = 0;
    size_t position = 0;

    while ((position = text.find ('<', position)) != npos)
    {
        const auto rest = text.substr (position);

        // An unterminated comment, CDATA section or instruction yields npos, which fails the check
        // at the end of the loop.
        if (rest.starts_with ("<!--"))
            position = skipPast (text, position + 4, "-->");
        else if (rest.starts_with ("<![CDATA["))
            position = skipPast (text, position + 9, "]]>");
        else if (rest.starts_with ("<?"))
            position = skipPast (text, position + 2, "?>");
        else if (rest.starts_with ("<!"))
            return false;
        else
        {
            const auto end = findTagEnd (text, position + 1);

            if (end == npos)
                return false;

            // Example with maximumDepth 2: in "<a><b/></a>", a raises depth to 1, the self-closing
            // b is checked against the limit without raising depth, and the closing tag returns
            // depth to 0. In "<a><b><c>", c would reach 3 and fails.
            if (rest.starts_with ("</"))
                --depth;
            else if (depth + 1 > maximumDepth)
                return false;
            else if (text[end - 1] != '/')
                ++depth;

            position = end + 1;
        }

        if (position == npos)
            return false;
    }

    return true;
}
} // namespace rfenzo
