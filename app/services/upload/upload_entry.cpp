#include "app/services/upload/upload_entry.h"

#include <exception>

namespace upload {

namespace {

// A field as text: strings as they are, integers in decimal, anything else as JSON.
std::string text(const nlohmann::ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return it->dump();
}

// The whole text as an integer; 0 when empty or not a number.
int64_t integerOf(const std::string& t) {
  if (t.empty()) return 0;
  try {
    size_t used = 0;
    const int64_t v = std::stoll(t, &used);
    return used == t.size() ? v : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

UploadEntry UploadEntry::fromRecord(const nlohmann::ordered_json& record) {
  UploadEntry entry;
  if (!record.is_object()) return entry;
  entry.path = text(record, "path");
  entry.key = text(record, "uniqueId");
  entry.requestId = text(record, "requestId");
  if (entry.requestId.empty()) entry.requestId = text(record, "reqId");
  entry.responseId = integerOf(text(record, "responseId"));
  entry.duration = text(record, "duration");
  entry.progress = text(record, "progress");
  auto start = record.find("recordStartAt");
  if (start == record.end() || start->is_null()) start = record.find("startedAt");
  if (start != record.end() && start->is_number_integer()) entry.recordStart = start->get<int64_t>();
  return entry;
}

}  // namespace upload
