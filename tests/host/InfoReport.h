#pragma once

#include <map>
#include <string>
#include <vector>

namespace rfenzo::test
{
/** One "parameter: id | name | default | value | text" line of rfenzo-host --info. */
struct ParameterLine
{
    std::string id, name, defaultValue, value, text;
};

/** The --info output: its single "key: value" items, its parameter lines in order and whatever
    fitted neither. Threading: a plain value. */
struct InfoReport
{
    std::map<std::string, std::string> items;
    std::vector<ParameterLine> parameters;
    std::vector<std::string> malformedLines;

    static InfoReport parse (const std::string& output);
};
} // namespace rfenzo::test
