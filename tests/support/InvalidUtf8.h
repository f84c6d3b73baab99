#pragma once

#include <string>
#include <vector>

namespace rfenzo::test
{
/** Byte strings that are not well-formed UTF-8, for every lead byte from 0x80 to 0xff and every
    sequence length from 1 to 4: each lead followed by 0 to 3 continuation bytes (0x80), wherever
    that is not the lead's one valid length (2 for 0xc2-0xdf, 3 for 0xe0-0xef, 4 for 0xf0-0xf4,
    none for the rest); the forms whose second byte is out of range (overlong, surrogate, above
    U+10FFFF); and 300 bytes of 0xc0. Each comes with a name for failure messages.
*/
struct InvalidUtf8Sample
{
    std::string name;
    std::string bytes;
};

inline std::vector<InvalidUtf8Sample> invalidUtf8Samples()
{
    std::vector<InvalidUtf8Sample> samples;

    const auto validLength = [] (int lead)
    {
        if (lead >= 0xc2 && lead <= 0xdf) return 2;
        if (lead >= 0xe0 && lead <= 0xef) return 3;
        if (lead >= 0xf0 && lead <= 0xf4) return 4;
        return 0;
    };

    const auto hex = [] (const std::string& bytes)
    {
        static const char* digits = "0123456789abcdef";
        std::string text;

        for (const auto c : bytes)
        {
            if (! text.empty())
                text += ' ';

            text += digits[(unsigned char) c >> 4];
            text += digits[(unsigned char) c & 15];
        }

        return text;
    };

    for (int lead = 0x80; lead <= 0xff; ++lead)
        for (int length = 1; length <= 4; ++length)
            if (length != validLength (lead))
            {
                std::string bytes (1, (char) lead);
                bytes.append ((size_t) length - 1, (char) 0x80);
                samples.push_back ({ hex (bytes), bytes });
            }

    for (const auto* bytes : { "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x80\x80\x80",
                               "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xc2\xc2", "\xe1\x80\xc0" })
        samples.push_back ({ hex (bytes), bytes });

    samples.push_back ({ "300 x c0", std::string (300, (char) 0xc0) });
    return samples;
}
} // namespace rfenzo::test
