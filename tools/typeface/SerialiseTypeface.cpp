// Writes a TrueType font as the framework's serialised typeface, so that the editor can draw
// with it without the system font machinery: creating a typeface from font bytes at run time
// makes the framework scan every font installed first, which costs more than the whole first
// paint of the window.
//
//     kt9w-serialise-typeface FONT.ttf OUT.typeface
//
// Every character of the Basic Multilingual Plane that the font has a glyph of is kept, with the
// outline, advance and kerning pairs exactly as the framework reads them from the font, so text
// drawn with the result is pixel for pixel text drawn with the font.

#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <memory>

namespace
{
/** The outline and advance of one character as the framework reads it from a face. */
struct GlyphForm
{
    juce::String outline;
    float advance = 0.0f;

    bool operator== (const GlyphForm& other) const { return outline == other.outline && advance == other.advance; }
};

GlyphForm formOf (juce::Typeface& face, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

    GlyphForm form;

    if (glyphs.size() == 1 && offsets.size() == 2)
    {
        juce::Path outline;
        face.getOutlineForGlyph (glyphs[0], outline);
        form.outline = outline.toString();
        form.advance = offsets[1];
    }

    return form;
}

bool isSurrogate (juce::juce_wchar c)
{
    return c >= 0xd800 && c <= 0xdfff;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: kt9w-serialise-typeface FONT.ttf OUT.typeface\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    juce::MemoryBlock fontBytes;

    if (! juce::File (argv[1]).loadFileAsData (fontBytes))
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }

    // A face answers every character: one it lacks gets its "missing" glyph, the form of a
    // character that no font assigns.
    auto probe = juce::Typeface::createSystemTypefaceFor (fontBytes.getData(), fontBytes.getSize());

    if (probe == nullptr)
    {
        std::cerr << argv[1] << " is not a font the framework reads\n";
        return 1;
    }

    const auto missing = formOf (*probe, 0xffff);
    juce::Array<juce::juce_wchar> characters;

    for (juce::juce_wchar c = 0x20; c < 0xfffe; ++c)
        if (! isSurrogate (c) && ! (formOf (*probe, c) == missing))
            characters.add (c);

    // A second face that loads only those characters, each with all its kerning pairs. On Linux
    // the framework's faces are its own serialisable kind; elsewhere they are the system's, and
    // the characters are copied into one glyph by glyph.
    auto face = juce::Typeface::createSystemTypefaceFor (fontBytes.getData(), fontBytes.getSize());
    auto* custom = dynamic_cast<juce::CustomTypeface*> (face.get());
    std::unique_ptr<juce::CustomTypeface> copy;

    if (custom != nullptr)
    {
        for (const auto c : characters)
            formOf (*face, c);
    }
    else
    {
        copy = std::make_unique<juce::CustomTypeface>();
        copy->setCharacteristics (face->getName(), face->getStyle(), face->getAscent(), L' ');

        for (const auto c : characters)
            copy->addGlyphsFromOtherTypeface (*face, c, 1);

        custom = copy.get();
    }

    const juce::File out (argv[2]);
    out.getParentDirectory().createDirectory();
    juce::MemoryOutputStream bytes;

    if (! custom->writeToStream (bytes) || ! out.replaceWithData (bytes.getData(), bytes.getDataSize()))
    {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }

    std::cout << characters.size() << " characters, " << bytes.getDataSize() << " bytes\n";
    return 0;
}
