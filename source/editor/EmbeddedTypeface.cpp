#include "editor/EmbeddedTypeface.h"

#include <BinaryData.h>

namespace
{
juce::Typeface::Ptr readEmbeddedTypeface()
{
    juce::MemoryInputStream in (BinaryData::basic_sans_serif_7_typeface,
                                (size_t) BinaryData::basic_sans_serif_7_typefaceSize, false);
    juce::Typeface::Ptr face (new juce::CustomTypeface (in));

    // A stream that does not read leaves a face without a single glyph.
    return face->getStringWidth ("A") > 0.0f ? face : nullptr;
}
} // namespace

juce::Typeface::Ptr embeddedTypeface()
{
    // Read once per process: every window and look draws with the same face.
    static const juce::Typeface::Ptr face = readEmbeddedTypeface();
    return face;
}
