#pragma once

// One chunk as the upload queue handles it. The store keeps it as a JSON record (the one the
// recorder saved); the queue reads that record once, here, and works on the fields.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace upload {

struct UploadEntry {
  std::string path;                    // the chunk file
  std::string key;                     // its object key in cloud storage ("uniqueId")
  std::string requestId;               // the request it belongs to ("requestId", else "reqId")
  int64_t responseId = 0;              // the service's response it is submitted to; 0 when none
  std::string duration;                // "hh:mm:ss" as last stored
  std::optional<int64_t> recordStart;  // epoch seconds ("recordStartAt", else "startedAt")
  std::string progress;                // as last stored

  // Reads a stored record. A field that is missing or of the wrong kind is left empty (0, none).
  static UploadEntry fromRecord(const nlohmann::ordered_json& record);
};

}  // namespace upload
