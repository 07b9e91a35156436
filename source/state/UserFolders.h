#pragma once

#include <juce_core/juce_core.h>

/** The per-user base folders of the XDG rule, which the plug-in follows on Linux. */
namespace UserFolders
{
/** The folder an XDG base-folder variable names, or `defaultBelowHome` below the user's home
    when the variable is unset, empty or not an absolute path: the rule says such a value is to
    be ignored, and "~" is not a path but a shell's abbreviation. */
juce::File xdgFolder (const char* variable, const char* defaultBelowHome);

/** $XDG_DATA_HOME, by default ~/.local/share. */
juce::File dataHome();

/** $XDG_CONFIG_HOME, by default ~/.config. */
juce::File configHome();
} // namespace UserFolders
