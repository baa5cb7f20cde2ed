#pragma once

#include <map>
#include <string>

// Small real media files made once per test program with the machine's ffmpeg, shaped like
// the recorder's own: a fragmented H.264 video, a fragmented AAC ".m4a" and a chunk holding
// both. Their bytes, so tests can lay them out as files.
namespace media_fixtures {

bool available();  // /usr/bin/ffmpeg is there
const std::string& video();
const std::string& audio();
const std::string& chunk();

// Every regular file under root (relative path -> description): readable media as
// "<media:va>" (or ":v", ":a" by its streams), a ".meta" sidecar with a positive "durationMs"
// as "<meta>", anything else as its bytes.
std::map<std::string, std::string> describeTree(const std::string& root);

}  // namespace media_fixtures
