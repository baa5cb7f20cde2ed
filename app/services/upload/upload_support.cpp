/*
 * Runs coroutines whose failures end as a log line, formats progress and analytics texts, and vets
 * what an upload may touch on disk and in storage. The vetting has two independent halves.
 * refusalOfChunk first judges the path as text, then asks the file system about each level from
 * the session folder down. checkedObjectKey rebuilds a key part by part, replacing bytes instead
 * of refusing the key. The functions share no state but the log.
 */
#include "app/services/upload/upload_support.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <filesystem>

namespace upload {

void detach(QCoro::Task<> task, std::string what) {
  // The lambda captures nothing and takes both values as parameters, because parameters are moved
  // into the coroutine's frame and outlive this call, while captures would die with the temporary
  // lambda.
  [](QCoro::Task<> task, std::string what) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      log().w(what + e.what());
    }
  }(std::move(task), std::move(what));
}

QCoro::Task<> noted(QCoro::Task<> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    log().w(what + e.what());
  }
}

std::string speedText(double kbps) { return kbps > 0 ? fmt::format("{:.2f}", kbps) : "0"; }

int percentOf(int64_t transferred, int64_t total) {
  if (total <= 0 || transferred <= 0) return 0;
  // Doubles keep the product from overflowing. Halves round up, so 995 of 1000 bytes already gives
  // 100.
  const double pct = std::round(static_cast<double>(transferred) * 100.0 / static_cast<double>(total));
  return pct >= 100.0 ? 100 : static_cast<int>(pct);
}

std::string detailsText(const nlohmann::ordered_json& details) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : details.items()) {
    if (!first) out += ", ";
    first = false;
    out += k + ": " + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out + "}";
}

std::string fileNameOf(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when it is not a well-formed one.
size_t utf8SequenceAt(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Continuation bytes and the overlong leads 0xC0 and 0xC1 give 0. Leads from 0xF5 up come out as
  // 3 here and are rejected on the next line.
  const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead >= 0xF5 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return length;
}

std::string checkedKeyPart(const std::string& part) {
  std::string out;
  for (size_t i = 0; i < part.size();) {
    const char c = part[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
      ++i;
    } else if (const size_t n = byte >= 0x80 ? utf8SequenceAt(part, i) : 0; n > 0) {
      out += part.substr(i, n);
      i += n;
    } else {
      // Only one byte is consumed, so the scan resumes right after it: E2 82 41 becomes "__A".
      out += '_';
      ++i;
    }
  }
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

bool isRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::string refusalOfChunk(const std::string& recordingsDir, const std::string& path) {
  namespace fs = std::filesystem;
  if (recordingsDir.empty()) return "there is no recordings folder";
  const fs::path chunk(path);
  // Compared as written: "..", "." and doubled "/" would let the text say one folder and the
  // file system another.
  if (!chunk.is_absolute() || chunk.lexically_normal() != chunk || path.find("//") != std::string::npos)
    return "not a plain absolute path";
  // A trailing "/" would survive normalization as an empty last element, and the root would then
  // never equal a parent_path().
  std::string rootText = recordingsDir;
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  const fs::path root = fs::path(rootText).lexically_normal();
  const fs::path queueDir = chunk.parent_path();
  const fs::path sessionDir = queueDir.parent_path();
  // The empty name matters when the root is "/": for "/upload_queue/c" the session folder is "/",
  // which is its own parent and would otherwise match.
  if (queueDir.filename() != "upload_queue" || sessionDir.parent_path() != root || sessionDir.filename().empty())
    return "not in a session's upload folder of the recordings folder";
  // What is not there is the queue's own "file not found"; what is there must be the user's
  // own folders and a regular file.
  for (const fs::path& dir : {sessionDir, queueDir}) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return {};
    if (!isRealDirectory(dir.string())) return dir.string() + " is not a folder of the user's own";
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return {};
}

std::string checkedObjectKey(const std::string& key, const std::string& path) {
  if (key.empty()) return {};  // the queue drops an entry without a key
  std::string out;
  size_t start = 0;
  for (;;) {
    // Without a further "/" the end is the key's size, which ends the loop: "a//b" gives "a/_/b"
    // and "a/" gives "a/_".
    const size_t end = std::min(key.find('/', start), key.size());
    if (!out.empty()) out += '/';
    out += checkedKeyPart(key.substr(start, end - start));
    if (end == key.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace upload
