/*
 * Checks a strict UTF-8 test against a table of byte sequences and against lengths shorter than
 * the buffer. The first test passes each entry with its full length, the second passes less than
 * the buffer holds.
 */
#include <gtest/gtest.h>

#include "state/Utf8Check.h"

#include <string>

namespace
{
struct Utf8Case
{
    const char* what;
    // A std::string keeps its own length, so a zero byte can be part of a case. The entry with a
    // zero inside gives the length 3, since a plain literal would end at the zero.
    std::string bytes;
    bool strict;
};

// Some entries sit on both sides of a limit: F4 8F BF BF is accepted, while F4 90 80 80, one code
// point further, is refused.
const Utf8Case utf8Cases[] = {
    { "empty", "", true },
    { "ASCII", "Default", true },
    { "two-byte form (U+00E9)", "\xc3\xa9", true },
    { "three-byte form (U+20AC)", "\xe2\x82\xac", true },
    { "four-byte form (U+1F600)", "\xf0\x9f\x98\x80", true },
    { "lowest three-byte form (U+0800)", "\xe0\xa0\x80", true },
    { "last before the surrogates (U+D7FF)", "\xed\x9f\xbf", true },
    { "first after the surrogates (U+E000)", "\xee\x80\x80", true },
    { "highest code point (U+10FFFF)", "\xf4\x8f\xbf\xbf", true },
    { "zero byte inside", std::string ("a\0b", 3), true },

    { "overlong two-byte slash (C0 AF)", "\xc0\xaf", false },
    { "overlong two-byte zero (C1 BF)", "\xc1\xbf", false },
    { "overlong three-byte form (E0 9F BF)", "\xe0\x9f\xbf", false },
    { "overlong three-byte slash (E0 80 AF)", "\xe0\x80\xaf", false },
    { "overlong four-byte form (F0 8F BF BF)", "\xf0\x8f\xbf\xbf", false },
    { "first high surrogate (ED A0 80)", "\xed\xa0\x80", false },
    { "last low surrogate (ED BF BF)", "\xed\xbf\xbf", false },
    { "surrogate pair as two forms", "\xed\xa0\xbd\xed\xb8\x80", false },
    { "beyond U+10FFFF (F4 90 80 80)", "\xf4\x90\x80\x80", false },
    { "lead byte F5", "\xf5\x80\x80\x80", false },
    { "lone continuation byte", "a\x80", false },
    { "FF byte", "\xff", false },
    { "two-byte form cut short", "\xc3", false },
    { "four-byte form cut short", "\xf0\x9f\x98", false },
    { "continuation replaced by ASCII", "\xe2\x82x", false },
};
} // namespace

TEST (Utf8Check, AcceptsStrictFormsAndRefusesOverlongSurrogateAndCutSequences)
{
    for (const auto& c : utf8Cases)
        EXPECT_EQ (isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.strict) << c.what;
}

TEST (Utf8Check, ReadsOnlyTheGivenLength)
{
    // The bytes past the length would make the sequence whole; they must not be looked at.
    const char euro[] = "\xe2\x82\xac";
    EXPECT_FALSE (isStrictUtf8 (euro, 2));
    EXPECT_TRUE (isStrictUtf8 (euro, 0));
}
