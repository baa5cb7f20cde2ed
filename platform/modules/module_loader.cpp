/*
 * Finds a module's file in the candidate folders, loads it once and looks up the requested symbol
 * in it. One mutex covers the folder setting and the table of handles, and it stays held during
 * the load, so two threads cannot load the same path side by side.
 */
#include "platform/modules/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace platform::modules {
namespace {

std::mutex g_mutex;
std::string g_folder;                   // guarded by g_mutex
std::map<std::string, void*> g_loaded;  // file path -> handle; modules stay loaded until exit

std::string programFolder() {
  std::vector<char> buffer(4096);
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  const std::string path(buffer.data(), size_t(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> candidateFolders() {
  if (!g_folder.empty()) return {g_folder};
  const std::string program = programFolder();
  return {program + "/data", program + "/../data"};
}

}  // namespace

void setModuleFolder(const std::string& folder) {
  std::lock_guard lock(g_mutex);
  g_folder = folder;
}

void* entryPoint(const std::string& name, const char* symbol, std::string* error) {
  std::lock_guard lock(g_mutex);
  const std::string file = "libvorla_" + name + ".so";
  std::string tried;
  for (const std::string& folder : candidateFolders()) {
    const std::string path = folder + "/" + file;
    void* handle = nullptr;
    if (auto it = g_loaded.find(path); it != g_loaded.end()) {
      handle = it->second;
    } else if (::access(path.c_str(), F_OK) == 0) {
      // RTLD_NOW makes an unresolved function fail here, where it can be reported, instead of at
      // its first call.
      handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = ::dlerror();
        if (error) *error = "the " + name + " module cannot be loaded: " + (why ? why : path);
        // A file that exists but does not load ends the search; the next folder is not tried.
        // Nothing is stored, so a later call tries again.
        return nullptr;
      }
      g_loaded[path] = handle;
    } else {
      // Collected only for the message given when no folder has the file.
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    void* entry = ::dlsym(handle, symbol);
    if (!entry && error) *error = "the " + name + " module " + path + " has no entry " + symbol;
    return entry;
  }
  if (error) *error = "the " + name + " module is missing (looked for " + tried + ")";
  return nullptr;
}

}  // namespace platform::modules
