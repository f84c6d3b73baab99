#include "FenzoUtf8.h"

namespace rfenzo
{
bool isWellFormedUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = bytes[i];
        const int extra = lead < 0x80 ? 0
                        : (lead >= 0xc2 && lead <= 0xdf) ? 1
                        : (lead >= 0xe0 && lead <= 0xef) ? 2
                        : (lead >= 0xf0 && lead <= 0xf4) ? 3
                        : -1;

        if (extra < 0 || numBytes - i <= (size_t) extra)
            return false;

        auto value = (juce::uint32) (lead & (0x7fu >> extra));

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            value = (value << 6) | (next & 0x3fu);
        }

        constexpr juce::uint32 smallest[] { 0, 0x80, 0x800, 0x10000 };

        if (value < smallest[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

std::optional<juce::String> decodeWellFormedUtf8 (const void* data, size_t numBytes)
{
    if (numBytes > (size_t) std::numeric_limits<int>::max() || (numBytes > 0 && ! isWellFormedUtf8 (data, numBytes)))
        return std::nullopt;

    return numBytes > 0 ? juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes) : juce::String();
}
} // namespace rfenzo
