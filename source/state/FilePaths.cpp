/*
 * Carries paths between the framework and the standard library as UTF-8, in both directions.
 */
#include "state/FilePaths.h"

#include <system_error>

namespace fs = std::filesystem;

fs::path FilePaths::toPath (const juce::File& file)
{
    return fs::u8path (file.getFullPathName().toRawUTF8());
}

juce::String FilePaths::realPathOf (const juce::File& folder)
{
    std::error_code error;
    // Also fails when the folder does not exist.
    const auto real = fs::canonical (toPath (folder), error);
    return error ? folder.getFullPathName() : juce::String (juce::CharPointer_UTF8 (real.u8string().c_str()));
}
