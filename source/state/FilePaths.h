#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

/** Bridges between the framework's files and the standard library's file system calls, which
    offer what the framework lacks: hard links, atomic renames over existing files, real paths. */
namespace FilePaths
{
/** The file's path for the standard library, its UTF-8 name kept. */
std::filesystem::path toPath (const juce::File& file);

/** The real path of a folder, links resolved, or its plain path if that cannot be had. */
juce::String realPathOf (const juce::File& folder);
} // namespace FilePaths
