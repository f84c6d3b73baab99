#pragma once

#include <cstddef>

namespace rfenzo
{
/** A cheap single pass over XML text that runs before the framework's parser sees it.

    The framework's XML parser recurses once per nested element, so a state chunk well within its
    size limit can nest deep enough to exhaust a host thread's stack, and a deep document takes
    seconds to refuse. This pass counts element nesting the way the parser reads the text (start
    tags with quoted attribute values, end tags, empty-element tags; comments, CDATA sections and
    processing instructions skipped) and stops at the first element deeper than allowed. It refuses
    what it cannot follow, which the state format never holds: a document type declaration or any
    other "<!" markup, and markup left open at the end. It validates nothing else: a text that
    passes may still fail to parse.

    Threading: stateless; call from any thread.
*/
class FenzoXmlPrescan
{
public:
    FenzoXmlPrescan() = delete;

    /** True when no element of the text lies deeper than maximumDepth (the root is depth 1). */
    static bool isWithinDepth (const char* text, size_t numBytes, int maximumDepth) noexcept;
};
} // namespace rfenzo
