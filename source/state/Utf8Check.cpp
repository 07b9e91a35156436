/*
 * Walks the bytes once, taking a lead byte and then the continuation bytes it calls for, and stops
 * at the first that breaks the pattern.
 */
#include "state/Utf8Check.h"

bool isStrictUtf8 (const void* data, std::size_t length) noexcept
{
    const auto* text = static_cast<const unsigned char*> (data);
    std::size_t i = 0;

    while (i < length)
    {
        const auto lead = text[i++];

        if (lead < 0x80)
            continue;

        // The first continuation byte's range excludes the overlong forms (after E0 and F0),
        // the surrogates (after ED) and what lies beyond U+10FFFF (after F4).
        std::size_t continuations = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            continuations = 1;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            // A stray continuation byte such as 0x80, or an overlong lead (0xC0, 0xC1), ends here.
            return false;
        }

        // i never exceeds length, so the subtraction cannot wrap, and the loop below stays inside
        // the buffer.
        if (length - i < continuations)
            return false;

        for (std::size_t c = 0; c < continuations; ++c, ++i)
        {
            if (text[i] < low || text[i] > high)
                return false;

            // E0 A0 80 passes because the full range returns after the A0.
            low = 0x80;
            high = 0xbf;
        }
    }

    return true;
}
