#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points HOME and the XDG folders at `home`, which it creates, so nothing this process does can
    reach the user's own folders. The variables and their folders below the home are the build's
    (cmake/Kt9wHelpers.cmake), the same it gives the programs it runs itself. Call it before
    anything looks at a folder. */
inline void enterSandboxHome (const juce::File& home)
{
    home.createDirectory();

    for (const auto& entry : juce::StringArray::fromTokens (KT9W_SANDBOX_LAYOUT, ",", {}))
    {
        const auto folder = entry.fromFirstOccurrenceOf ("=", false, false);
        const auto path = folder.isEmpty() ? home : home.getChildFile (folder);
        setenv (entry.upToFirstOccurrenceOf ("=", false, false).toRawUTF8(), path.getFullPathName().toRawUTF8(), 1);
    }
}
