#pragma once

#include <string>

// Pushes a file's data, or a folder's entries, from the page cache to the disk and waits for
// it. A chunk counts as finished only once its bytes and the name it was renamed to are both
// on the disk: a power cut right after a rename must not leave a chunk under its final name
// whose data never left memory. False (errno set) when the path cannot be opened or synced.
bool syncToDisk(const std::string& path);

// The folder holding `path` ("." for a bare name).
std::string parentFolder(const std::string& path);
