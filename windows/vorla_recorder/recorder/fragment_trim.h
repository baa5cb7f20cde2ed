#pragma once

#include <cstdint>
#include <string>

// The encoders write fragmented MP4: a header (ftyp, moov), then one fragment after another,
// each an index (moof) followed by its samples (mdat). Whatever ends the encoder mid-write (a
// full disk, a kill, a power cut) leaves the file cut inside its last fragment: a cut inside
// the index makes the whole file unreadable to a demuxer, a cut inside the samples leaves an
// index that promises more than the file holds. Such a file is judged by its top-level boxes,
// never by whether a demuxer opens it whole.
namespace fragment_trim {

struct Layout {
  uint64_t fileBytes = 0;
  // Where the last whole fragment ends (or the header, when no fragment is whole); 0 when
  // the file does not start with an MP4 header.
  uint64_t wholeBytes = 0;
  int wholeFragments = 0;
};

// Reads the top-level boxes' headers only.
Layout inspect(const std::string& path);

// Cuts the file back to its last whole fragment and syncs it. Nothing is cut from a file
// that does not start with an MP4 header (it is not ours to judge), nor from one that ends
// whole. True when the file was cut; `cutBytes` (when given) tells how much went.
bool trimToWholeFragments(const std::string& path, uint64_t* cutBytes = nullptr);

}  // namespace fragment_trim
