/*
 * Works out the application's folders from the environment, creates them and checks that they are
 * private to the effective user. The public folder functions pick a base and hand it to
 * makePrivateDir() or, for the temporary folder, to a single mkdir; both end in
 * isPrivateDirOfCurrentUser(). moveLegacyRecordings() builds on the same checks to bring old
 * session folders over to the recordings folder.
 */
#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

namespace fs = std::filesystem;

// Replaces earlier text, so after several problems the caller sees the last one.
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// `dir` exists as a folder of ours that nobody else can enter (tightened when too open).
bool isPrivateDirOfCurrentUser(const std::string& dir, std::string* error) {
  struct stat st {};
  // lstat looks at the entry itself: with stat, a link to a folder would pass as that folder.
  if (lstat(dir.c_str(), &st) != 0) {
    setError(error, "the folder " + dir + " cannot be read: " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    setError(error, "the folder " + dir + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder"));
    return false;
  }
  if (st.st_uid != geteuid()) {
    setError(error, "the folder " + dir + " belongs to another user");
    return false;
  }
  // 077 covers every group and other permission bit. A folder with mode 0755 is changed to 0700,
  // while one with 0700 is left untouched.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    setError(error, "the folder " + dir + " cannot be made private: " + std::strerror(errno));
    return false;
  }
  return true;
}

// mkdir -p of `dir` (new parts 0700), then the check of the last part.
std::string makePrivateDir(const std::string& dir, std::string* error) {
  // Each '/' after the first character, and the end of the string, closes one part: "/a/b" creates
  // "/a" at pos 2 and "/a/b" at pos 4. Starting at 1 skips the root.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // EEXIST is the usual case for the upper parts. It also comes back for a file or a link, which
    // for the last part the check below refuses.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      setError(error, "the folder " + dir + " cannot be created: " + std::strerror(errno));
      return {};
    }
  }
  if (!isPrivateDirOfCurrentUser(dir, error)) return {};
  return dir + "/";
}

// An absolute folder from the environment, without trailing slashes; "" when unset or relative.
std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  std::string dir = value;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// $XDG_<name> when set and absolute, else $HOME/<fallback>.
std::string xdgBase(const char* variable, const char* homeFallback, std::string* error) {
  std::string base = absoluteEnv(variable);
  if (!base.empty()) return base;
  const std::string home = absoluteEnv("HOME");
  if (home.empty()) setError(error, std::string("neither ") + variable + " nor HOME names a folder");
  return home.empty() ? std::string() : home + "/" + homeFallback;
}

std::string legacyTempBase() {
  std::string base = absoluteEnv("TMPDIR");
  if (base.empty()) base = "/tmp";
  // A base of "/" is dropped so the result is "/vorla-1000" and not "//vorla-1000" for user 1000.
  return (base == "/" ? "" : base) + "/vorla-" + std::to_string(geteuid());
}

}  // namespace

std::string recordingsDir(std::string* error) {
  const std::string base = xdgBase("XDG_DATA_HOME", ".local/share", error);
  return base.empty() ? std::string() : makePrivateDir(base + "/vorla/recordings", error);
}

std::string configDir(std::string* error) {
  const std::string base = xdgBase("XDG_CONFIG_HOME", ".config", error);
  return base.empty() ? std::string() : makePrivateDir(base + "/vorla", error);
}

std::string stateDir(std::string* error) {
  const std::string base = xdgBase("XDG_STATE_HOME", ".local/state", error);
  return base.empty() ? std::string() : makePrivateDir(base + "/vorla", error);
}

std::string runtimeDir(std::string* error) {
  const std::string base = absoluteEnv("XDG_RUNTIME_DIR");
  if (base.empty()) return privateTempDir(error);
  return makePrivateDir(base + "/vorla", error);
}

std::string privateTempDir(std::string* error) {
  const std::string dir = legacyTempBase();
  // One mkdir is enough because the base must exist already; a TMPDIR that names a missing folder
  // is reported and not created.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    setError(error, "the folder " + dir + " cannot be created: " + std::strerror(errno));
    return {};
  }
  if (!isPrivateDirOfCurrentUser(dir, error)) return {};
  return dir + "/";
}

int moveLegacyRecordings(std::string* error) {
  const std::string legacy = legacyTempBase() + "/vorla_recordings";
  struct stat st {};
  // Only a folder of ours: another user's folder under that name is none of our recordings.
  if (lstat(legacy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return 0;
  // The parent needs its own check: whoever owns it could swap the folder inside it between the
  // test above and the moves.
  if (!isPrivateDirOfCurrentUser(legacyTempBase(), error)) return 0;
  const std::string target = recordingsDir(error);
  if (target.empty()) return 0;

  int moved = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(legacy, ec)) {
    std::error_code entryError;
    // is_directory follows links, so a link to a folder has to be ruled out separately.
    if (!entry.is_directory(entryError) || entry.is_symlink(entryError)) continue;
    const fs::path to = fs::path(target) / entry.path().filename();
    // symlink_status does not follow the target, so even a dangling link counts as taken. Without
    // this test the rename could replace an empty folder of the same name.
    if (fs::exists(fs::symlink_status(to, entryError))) {
      setError(error, "a session folder " + to.string() + " exists already; left " + entry.path().string());
      continue;
    }
    fs::rename(entry.path(), to, entryError);
    if (entryError == std::errc::cross_device_link) {
      // The temporary folder is often another file system: copy under a name the recovery
      // ignores, then put it in place in one step, then delete the original.
      entryError.clear();
      const fs::path partial = fs::path(target) / (".moving-" + entry.path().filename().string());
      // Clears what an interrupted earlier copy left under this name, so that old and new files do
      // not mix.
      fs::remove_all(partial, entryError);
      fs::copy(entry.path(), partial, fs::copy_options::recursive, entryError);
      // Both names are in the target folder, so this rename stays on one file system. The original
      // is deleted only after it succeeded.
      if (!entryError) fs::rename(partial, to, entryError);
      if (!entryError) fs::remove_all(entry.path(), entryError);
      if (entryError) fs::remove_all(partial, ec);
    }
    if (entryError) {
      setError(error, "cannot move " + entry.path().string() + " to " + to.string() + ": " + entryError.message());
      continue;
    }
    ++moved;
  }
  // fs::remove does not delete a folder that has content, so sessions left behind above stay there
  // for a later call.
  fs::remove(legacy, ec);  // only when it is empty now
  return moved;
}

std::string executableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // The cut is after the slash, so "/opt/x/app" gives "/opt/x/".
  return path.substr(0, slash + 1);
}

}  // namespace platform
