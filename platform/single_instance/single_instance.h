#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace platform {

// Keeps one running instance per user. The first process takes an exclusive lock in the
// user's private folder and listens on a local socket beside it; a later start finds the lock
// taken and hands its command-line arguments (the deep link) to the first one over that
// socket. Both ends check that the peer runs under the same user id, so a link (which may carry
// a sign-in code) never crosses to or from another account.
class SingleInstance {
 public:
  enum class Role { Primary, Secondary, Unavailable };

  // `directory`: where the lock and the socket live; empty means platform::runtimeDir().
  explicit SingleInstance(std::string name, std::string directory = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Primary when this process holds the lock from now on (until destroyed), Secondary when
  // another process holds it, Unavailable when the folder or the lock cannot be had (then
  // unavailableReason() names the folder or file and the problem).
  Role acquire();
  const std::string& unavailableReason() const { return unavailableReason_; }

  // Primary: stops taking arguments (a later start is then told that nobody took its link).
  void stopListening();

  // Secondary: hands `arguments` to the primary and waits until it says whether it took them
  // (false also when it said no). The primary may still be starting, so connecting is retried
  // until `timeout`. Needs no event loop.
  bool forward(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout);

  // Primary: takes forwarded arguments from now on. `onArguments` runs on the thread of the Qt
  // event loop that called listen and must call `reply` once (from any thread) with whether the
  // arguments were taken; the later start learns the answer. False when the socket cannot be
  // set up.
  using Reply = std::function<void(bool accepted)>;
  bool listen(std::function<void(std::vector<std::string>, Reply reply)> onArguments);

  std::string socketPath() const;

  // The wire form of a forwarded argument list, and its reading (false on a malformed or
  // oversized message). Exposed for tests.
  static std::string encodeArguments(const std::vector<std::string>& arguments);
  static bool decodeArguments(const std::string& bytes, std::vector<std::string>* arguments, bool* complete);

 private:
  std::string name_;
  std::string directory_;
  std::string unavailableReason_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace platform
