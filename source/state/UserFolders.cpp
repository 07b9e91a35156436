/*
 * Reads a per-user base folder from an environment variable, with a home-relative default.
 */
#include "state/UserFolders.h"

juce::File UserFolders::xdgFolder (const char* variable, const char* defaultBelowHome)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});

    // An unset variable arrives as the empty default and so falls through too.
    if (value.startsWithChar ('/'))
        return juce::File (value);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (defaultBelowHome);
}

juce::File UserFolders::dataHome()
{
    return xdgFolder ("XDG_DATA_HOME", ".local/share");
}

juce::File UserFolders::configHome()
{
    return xdgFolder ("XDG_CONFIG_HOME", ".config");
}
