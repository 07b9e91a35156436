/*
 * Builds JSON text by walking a juce::var recursively, with every call appending to the same
 * string. Objects and arrays write their own brackets and separators and recurse for their
 * contents, property names and string values share one escaping function, and what remains goes to
 * JUCE's writer.
 */
#include "JsonText.h"

namespace
{
void writeString (juce::String& out, const juce::String& text)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '"' || c == '\\')
            out << '\\' << juce::String::charToString (c);
        else if (c < 0x20)
            out << "\\u00" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            out << juce::String::charToString (c);
    }

    out << '"';
}

void write (juce::String& out, const juce::var& value)
{
    if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;

        for (const auto& property : object->getProperties())
        {
            out << (first ? "" : ", ");
            first = false;
            writeString (out, property.name.toString());
            out << ": ";
            write (out, property.value);
        }

        out << '}';
    }
    else if (auto* array = value.getArray())
    {
        out << '[';

        for (int i = 0; i < array->size(); ++i)
        {
            out << (i > 0 ? ", " : "");
            write (out, array->getReference (i));
        }

        out << ']';
    }
    else if (value.isString())
    {
        writeString (out, value.toString());
    }
    else
    {
        out << juce::JSON::toString (value, true);
    }
}
} // namespace

juce::String JsonText::toString (const juce::var& value)
{
    juce::String out;
    write (out, value);
    return out;
}
