#pragma once

#include <string>

// Pushes a file's data, or a folder's entries, from the page cache to the disk and waits for
// it. A chunk counts as finished only once its bytes and the name it was renamed to are both
// on the disk: a power cut right after a rename must not leave a chunk under its final name
// whose data never left memory. False (errno set) when the path cannot be opened or synced.
bool syncToDisk(const std::string& path);

// The folder holding `path` ("." for a bare name).
std::string parentFolder(const std::string& path);

// The name a small file is written under before it replaces `path` (kDurableWriteSuffix
// appended). A file left under such a name was cut short and is never the one to read.
inline constexpr const char* kDurableWriteSuffix = ".writing";

// Replaces `path` with `text` so that after a power cut at any moment the file holds either
// its old content or all of the new one, never a part or nothing: written under a name of its
// own, synced, renamed over `path`, then its folder synced. False (errno set) when that failed;
// the old file is then left as it was and nothing is left under the other name.
bool writeFileDurably(const std::string& path, const std::string& text);

// A folder made (0700) and its entry in the parent synced, so that a folder created just
// before a power cut is still there after it. True when the folder exists afterwards.
bool makeFolderDurably(const std::string& path);
