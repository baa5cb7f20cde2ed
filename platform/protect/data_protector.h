#pragma once

#include <optional>
#include <string>

namespace protect {

// The per-user private data folder ($XDG_DATA_HOME/vorla, else ~/.local/share/vorla), created
// 0700 when missing. "" when it cannot be made private to this user (wrong owner, a symlink, or
// not a folder), with the reason in *error when given.
std::string privateDataDir(std::string* error = nullptr);

// Protects small secrets (tokens) for the current user: AES-256-GCM under a random key kept in a
// 0600 file of the private data folder. A protected text carries its own nonce and tag, so
// anything tampered with, or sealed under another user's key, fails to open.
class DataProtector {
 public:
  // `keyFile` is created with a fresh random key on first use.
  explicit DataProtector(std::string keyFile);

  // The protector of the current user (key file "protect.key" in privateDataDir()). Re-reads
  // the folder location on each call so a test can point XDG_DATA_HOME elsewhere. When that
  // folder is unusable, the protector seals and opens nothing and protect() says why.
  static DataProtector forCurrentUser();

  // Printable sealed form of `plain`; nullopt when the key is unusable, with the reason in
  // *error when given.
  std::optional<std::string> protect(const std::string& plain, std::string* error = nullptr) const;
  // The plain text, or nullopt when `sealed` is not something this user's key sealed.
  std::optional<std::string> unprotect(const std::string& sealed) const;

  const std::string& keyFile() const { return keyFile_; }

 private:
  std::optional<std::string> loadOrCreateKey(std::string* error) const;
  std::string keyFile_;
  // Why the key's folder cannot be used; "" when it can.
  std::string unusable_;
};

}  // namespace protect
