/*
 * Seals short strings into printable text and opens them again with OpenSSL's AES-256-GCM.
 * privateDataDir prepares the folder, forCurrentUser turns its result into a protector, and
 * loadOrCreateKey fetches the key afresh for each protect or unprotect call, so the object itself
 * never stores it. Failures come back as an empty string or nullopt, with a reason only where the
 * caller passed error. Both directions share one layout, nonce then ciphertext then tag, and must
 * change together or earlier values no longer open.
 */
#include "platform/protect/data_protector.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <memory>

namespace protect {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// unprotect strips this prefix with a literal 4, its length, so a prefix of another length needs
// that number changed too.
constexpr const char* kPrefix = "vp1:";

// Says why in *error (when given) and returns what every failure here returns.
template <typename T>
T failWith(std::string* error, const std::string& why, T result) {
  if (error) *error = why;
  return result;
}

std::string withErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Refuses anything that another user could have planted or could read: why, or "" when private.
std::string whyNotPrivate(const struct stat& st, const std::string& path, bool dir) {
  // Mode bits are left to the callers, which differ: privateDataDir tightens a folder that is too
  // open, loadOrCreateKey refuses such a key file.
  if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return path + " is not a " + (dir ? "folder" : "regular file");
  if (st.st_uid != geteuid()) return path + " belongs to another user";
  return {};
}

// Frees the context on every way out of protect and unprotect. ctx is null when allocation fails,
// so both test it before use.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Binds every sealed value to the account that sealed it, beside the key itself.
std::string associatedData() { return "vorla-protect-v1:uid=" + std::to_string(geteuid()); }

}  // namespace

std::string privateDataDir(std::string* error) {
  if (error) error->clear();
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return failWith(error, "no per-user data folder", std::string());
  std::string dir = base.toStdString() + "/vorla";
  std::string parent = base.toStdString();
  // mkdir -p of the parent with default modes; the app folder itself is private.
  for (size_t pos = 1; pos <= parent.size(); ++pos) {
    // Starting at 1 skips the root slash: "/home/u/.local" yields "/home", "/home/u" and, at pos
    // == size, the whole path. Folders that exist give EEXIST and keep their mode.
    if (pos == parent.size() || parent[pos] == '/') {
      std::string part = parent.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        return failWith(error, withErrno("mkdir " + part), std::string());
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return failWith(error, withErrno("mkdir " + dir), std::string());
  struct stat st {};
  // lstat does not follow links, so a symlink in the folder's place fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0) return failWith(error, withErrno("stat " + dir), std::string());
  if (std::string why = whyNotPrivate(st, dir, true); !why.empty()) return failWith(error, why, std::string());
  // Reached only for a folder this user owns. An existing 0755 gives 0755 & 077 = 055, so it is
  // set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return failWith(error, withErrno("chmod " + dir), std::string());
  return dir;
}

DataProtector::DataProtector(std::string keyFile) : keyFile_(std::move(keyFile)) {}

DataProtector DataProtector::forCurrentUser() {
  std::string why;
  const std::string dir = privateDataDir(&why);
  DataProtector protector(dir.empty() ? std::string() : dir + "/protect.key");
  // Empty on success, since privateDataDir clears it first. Otherwise loadOrCreateKey stops on it
  // before it touches the empty key path.
  protector.unusable_ = why;
  return protector;
}

std::optional<std::string> DataProtector::loadOrCreateKey(std::string* error) const {
  if (!unusable_.empty()) return failWith(error, unusable_, std::optional<std::string>());
  // O_EXCL lets a single caller create the file; any other gets EEXIST and goes on to read the
  // existing key below.
  int fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    unsigned char key[kKeySize];
    if (RAND_bytes(key, sizeof key) != 1) {
      ::close(fd);
      ::unlink(keyFile_.c_str());
      return failWith(error, "no random source for the protection key", std::optional<std::string>());
    }
    bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
    // Built before close and unlink, which may overwrite errno; used only when the write or fsync
    // failed.
    const std::string why = withErrno("write " + keyFile_);
    ::close(fd);
    if (!ok) {
      ::unlink(keyFile_.c_str());
      return failWith(error, why, std::optional<std::string>());
    }
    return std::string(reinterpret_cast<char*>(key), sizeof key);
  }
  if (errno != EEXIST) return failWith(error, withErrno("create " + keyFile_), std::optional<std::string>());
  // O_NONBLOCK keeps the open from hanging if a FIFO sits at this path; the fstat check then
  // refuses it. fstat looks at the opened file itself, so what is checked is what is read.
  fd = ::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failWith(error, withErrno("open " + keyFile_), std::optional<std::string>());
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0)
    why = withErrno("stat " + keyFile_);
  else if (why = whyNotPrivate(st, keyFile_, false); why.empty() && (st.st_mode & 077) != 0)
    why = keyFile_ + " is readable by others";
  if (!why.empty()) {
    ::close(fd);
    return failWith(error, why, std::optional<std::string>());
  }
  // One byte more than a key, so that a longer file shows: it reads as 33 bytes and is refused, as
  // is a file of 31.
  std::string key(kKeySize + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeySize))
    return failWith(error, keyFile_ + " is not a key", std::optional<std::string>());
  key.resize(kKeySize);
  return key;
}

std::optional<std::string> DataProtector::protect(const std::string& plain, std::string* error) const {
  if (error) error->clear();
  std::optional<std::string> loaded = loadOrCreateKey(error);
  if (!loaded) return std::nullopt;
  std::string key = std::move(*loaded);
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    return failWith(error, "no random source", std::optional<std::string>());
  }
  // Authenticated but not stored in the output: unprotect rebuilds the same text, so changing it
  // makes every earlier value fail to open.
  std::string aad = associatedData();
  CipherCtx c;
  // A 5-byte plain text takes 12 + 5 + 16 = 33 bytes, which is 44 characters of base64 and 48 with
  // the prefix.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  std::memcpy(out.data(), nonce, kNonceSize);
  auto* ct = reinterpret_cast<unsigned char*>(out.data()) + kNonceSize;
  int len = 0;
  // The cipher is chosen first so that the nonce length can be set before key and nonce go in. A
  // null output marks associated data. GCM's final step writes no bytes, so the tag goes straight
  // after the ciphertext.
  bool ok =
      c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, ct + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, ct + plain.size()) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return failWith(error, "protecting a value failed", std::optional<std::string>());
  QByteArray b64 = QByteArray(out.data(), static_cast<qsizetype>(out.size())).toBase64();
  return kPrefix + b64.toStdString();
}

std::optional<std::string> DataProtector::unprotect(const std::string& sealed) const {
  if (sealed.rfind(kPrefix, 0) != 0) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(sealed.substr(4)),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const QByteArray& raw = *decoded;
  // Keeps the subtraction for ctLen from wrapping. Exactly 28 bytes is valid and stands for an
  // empty plain text.
  if (raw.size() < static_cast<qsizetype>(kNonceSize + kTagSize)) return std::nullopt;
  std::optional<std::string> loaded = loadOrCreateKey(nullptr);
  if (!loaded) return std::nullopt;
  std::string key = std::move(*loaded);
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
  size_t ctLen = static_cast<size_t>(raw.size()) - kNonceSize - kTagSize;
  std::string plain(ctLen, '\0');
  std::string aad = associatedData();
  unsigned char tag[kTagSize];
  std::memcpy(tag, bytes + kNonceSize + ctLen, kTagSize);
  CipherCtx c;
  int len = 0;
  auto* pt = reinterpret_cast<unsigned char*>(plain.data());
  // The tag must be set before the final step, which is where it is compared; until that returns
  // 1, the bytes in plain are unverified.
  bool ok =
      c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, pt, &len, bytes + kNonceSize, static_cast<int>(ctLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, pt + len, &len) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    // Decryption has already filled plain by the time the tag is found wrong, so the unverified
    // text is wiped, not returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace protect
