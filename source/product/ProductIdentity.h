#pragma once

#include <juce_core/juce_core.h>

/** Who the plug-in is, from the build's definitions (the project's name, company and version in
    CMakeLists.txt), so a rename or a new version is made in one place. */
namespace ProductIdentity
{
inline constexpr const char* name = JucePlugin_Name;
inline constexpr const char* company = JucePlugin_Manufacturer;
inline constexpr int versionCode = JucePlugin_VersionCode;
inline constexpr const char* version = JucePlugin_VersionString;

/** The presets' place below the user's data folder (and below the legacy documents folder). */
inline juce::String presetSubPath()
{
    return juce::String (company) + "/Presets/" + name;
}

/** The editor's version text in the product's short form: 1.0.5 reads "Version 1.05". */
inline juce::String versionText()
{
    const auto major = (versionCode >> 16) & 0xff;
    const auto minor = (versionCode >> 8) & 0xff;
    const auto patch = versionCode & 0xff;
    return "Version " + juce::String (major) + "." + juce::String (minor) + juce::String (patch);
}
} // namespace ProductIdentity
