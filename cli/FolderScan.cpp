/*
 * Walks a folder tree and splits what it finds into files to render and skipped entries with a
 * reason. The recursive walk keeps paths as raw bytes and collects the regular files, while links
 * to nothing and special files go straight to the skipped list. The collected paths are then
 * sorted and checked for their extension and for a name that survives the trip through
 * juce::String. One set of device and inode pairs is shared by the whole walk.
 */
#include "FolderScan.h"

#include "FileRenderer.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;

juce::String kindOf (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    return "not a regular file";
}

void scan (const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& visited, std::vector<std::string>& entries,
           std::vector<FolderScan::Skipped>& skipped)
{
    std::error_code error;

    for (fs::directory_iterator it (folder, fs::directory_options::skip_permission_denied, error), end;
         ! error && it != end; it.increment (error))
    {
        const auto& path = it->path().native();
        const auto name = it->path().filename().native();
        struct stat info
        {
        };

        // stat follows links, so a link to a folder is walked like a folder. False covers a failed
        // stat as well as a non-folder, which is why a later branch calls stat again.
        const bool isDirectory = ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);

        if (isDirectory)
        {
            // The insert fails for a folder that was already entered by another path, which also
            // ends the recursion on a link that points back to a parent.
            if (visited.insert ({ info.st_dev, info.st_ino }).second)
                scan (it->path(), visited, entries, skipped);
        }
        else if (name.empty() || name[0] == '.')
        {
            // Hidden files are no inputs (unfinished outputs and editors' lock links among them).
        }
        else if (::stat (path.c_str(), &info) != 0)
        {
            // lstat looks at the link itself. An entry that has vanished since it was listed fails
            // here too and is not reported.
            if (::lstat (path.c_str(), &info) == 0)
                skipped.push_back ({ path, "is a link to nothing: skipped" });
        }
        else if (! S_ISREG (info.st_mode))
        {
            skipped.push_back ({ path, "is " + kindOf (info.st_mode) + ", not an audio file: skipped" });
        }
        else
        {
            entries.push_back (path);
        }
    }
}

/** Whether the extension names a format the renderer reads; extensions are ASCII, so the bytes
    tell even when the rest of the name is not UTF-8. */
bool hasAudioExtension (const std::string& path)
{
    // Stopping at a slash as well keeps a dot in a folder name from counting: "/a.b/kick" has no
    // extension, "/a/kick.old.wav" has ".wav".
    const auto dot = path.find_last_of ("./");

    if (dot == std::string::npos || path[dot] != '.')
        return false;

    return FileRenderer::formatOf (juce::File ("/x" + juce::String (path.substr (dot)))).isNotEmpty();
}
} // namespace

bool FolderScan::isNameable (const std::string& path)
{
    // The round trip also rejects a name that decodes but comes back different; the validity test
    // has to run first.
    return juce::CharPointer_UTF8::isValidString (path.c_str(), (int) path.size())
           && juce::String (juce::CharPointer_UTF8 (path.c_str())).toStdString() == path;
}

juce::String FolderScan::displayable (const std::string& path)
{
    if (isNameable (path))
        return juce::String (juce::CharPointer_UTF8 (path.c_str()));

    juce::String shown;

    // Four bytes is the longest UTF-8 sequence. For "a", 0xFF, "b" the first pass shrinks from 3
    // bytes to 1 and takes "a", the second reaches 0 and writes U+FFFD, the third takes "b".
    for (size_t i = 0; i < path.size();)
    {
        // The longest prefix of what is left that decodes as it is.
        size_t length = std::min<size_t> (4, path.size() - i);
        while (length > 0 && ! isNameable (path.substr (i, length)))
            --length;

        if (length == 0)
        {
            shown += juce::String::charToString ((juce::juce_wchar) 0xfffd);
            ++i;
        }
        else
        {
            shown += juce::String (juce::CharPointer_UTF8 (path.substr (i, length).c_str()));
            i += length;
        }
    }

    return shown;
}

FolderScan FolderScan::of (const juce::File& folder)
{
    FolderScan result;
    const auto root = fs::u8path (folder.getFullPathName().toRawUTF8());
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> entries;
    struct stat info
    {
    };

    // The root is entered by hand because scan() only records the folders it finds below it.
    if (::stat (root.c_str(), &info) == 0)
        visited.insert ({ info.st_dev, info.st_ino });

    scan (root, visited, entries, result.skipped);
    // The directory iterator gives no fixed order; sorting by bytes makes each run list the files
    // alike.
    std::sort (entries.begin(), entries.end());

    for (const auto& path : entries)
    {
        if (! hasAudioExtension (path))
            result.skipped.push_back ({ path, "is not a WAV, AIFF or FLAC file: skipped" });
        else if (isNameable (path))
            result.files.add (juce::File (juce::String (juce::CharPointer_UTF8 (path.c_str()))));
        else
            result.skipped.push_back ({ path, "the name is not valid UTF-8, so it cannot be named: skipped "
                                              "(rename the file to render it)" });
    }

    std::sort (result.skipped.begin(), result.skipped.end(),
               [] (const auto& a, const auto& b) { return a.path < b.path; });
    return result;
}
