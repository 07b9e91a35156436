#pragma once

#include <juce_core/juce_core.h>

/** JSON text on one line that strict parsers accept whatever the strings hold.

    The framework's writer escapes some control characters in C style ("\a"), which JSON does
    not have; here every control character becomes \u00XX. Objects, arrays, strings, numbers
    and booleans are written; numbers and booleans as the framework writes them.
*/
namespace JsonText
{
juce::String toString (const juce::var& value);
}
