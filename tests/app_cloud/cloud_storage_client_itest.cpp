/*
 * Runs the cloud upload client against an S3 test peer, whose address comes from the environment,
 * and against a local socket that stalls on purpose. The fixture wires a key-value store, a data
 * protector and an HTTP client into a Cognito credentials provider, and the provider into the
 * client. Tests write a file of repeatable random bytes, upload it, and compare the outcome with
 * what the peer stored, counted or recorded. Faults are registered with the peer before the upload
 * they should hit. Cancellation tests keep the upload handle and run the event loop until enough
 * bytes have been handed over.
 */
#include "app/services/cloud/cloud_storage_client.h"
#include "app/services/cloud/fixed_credentials.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/data/local/key_value_store.h"
#include "app/data/remote/http_client.h"
#include "app/utils/logger.h"
#include "platform/protect/data_protector.h"
#include "qcoro_wait.h"
#include "support/s3_peer.h"

namespace {

using namespace cloud;
using testing_support::Json;
using testing_support::S3Peer;

class CloudStorageClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::s3PeerUrl().empty()) GTEST_SKIP() << "VORLA_S3_URL is not set (run under scripts/testbed.sh)";
    ASSERT_TRUE(dir_.isValid());
    static int counter = 0;
    // The process id and the counter make the pool and bucket names differ between tests and
    // between test processes that share one peer. Call counts, faults and stored objects looked up
    // by these names therefore belong to the running test.
    const std::string tenant = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    peer_ = std::make_unique<S3Peer>(testing_support::s3PeerUrl());
    config_.region = "us-east-1";
    config_.identityPoolId = "us-east-1:pool-" + tenant;
    config_.bucket = "chunks-" + tenant;
    // The braces stay in the setting as a placeholder for the bucket name. No slash is added here,
    // so the peer's URL has to end with one.
    config_.storageEndpoint = testing_support::s3PeerUrl() + "{bucket}";
    config_.identityEndpoint = testing_support::s3PeerUrl();
    store_ = std::make_shared<local::KeyValueStore>(path("store.json"));
    protector_ = std::make_shared<protect::DataProtector>(path("protect.key"));
    HttpClient::Options http;
    http.connectTimeout = std::chrono::seconds(10);
    http.receiveTimeout = std::chrono::seconds(10);
    http_ = HttpClient::create(http);
    provider_ = makeProvider();
    client_ = makeClient(provider_);
    common_utils::logger().setFilter(common_utils::Logger::Filter::development);
    // The sink captures this fixture, so it must be replaced before the fixture is destroyed. The
    // lock keeps lines intact when they are logged from several threads.
    previousSink_ = common_utils::logger().setSink([this](common_utils::LogLevel, const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_ += line + "\n";
    });
  }
  void TearDown() override {
    if (previousSink_ || !log_.empty()) common_utils::logger().setSink(previousSink_);
  }

  // Takes config_ as it is at the time of the call, so a test that changes an endpoint must do so
  // before it builds a provider. Providers built here share the store and the protector, which
  // lets a second one stand for the next run of the program.
  std::shared_ptr<CognitoCredentialsProvider> makeProvider() {
    CognitoCredentialsProvider::Options o;
    o.config = config_;
    o.store = store_;
    o.protector = protector_;
    o.http = http_;
    // The shift is read again at each call, so a test can move the time of a provider that is
    // already in use. The lambda holds this fixture and must not be called after it is gone.
    o.nowEpochSeconds = [this] { return static_cast<int64_t>(std::time(nullptr)) + clockShift_; };
    return std::make_shared<CognitoCredentialsProvider>(o);
  }
  std::unique_ptr<CloudStorageClient> makeClient(std::shared_ptr<CredentialsSource> source) {
    CloudStorageClient::Options o;
    o.config = config_;
    o.credentials = std::move(source);
    // With no interval set between progress reports, the tests that wait for a certain number of
    // sent bytes get to see the count rise.
    o.progressInterval = std::chrono::milliseconds(0);
    return std::make_unique<CloudStorageClient>(o);
  }

  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  // The size seeds the generator, so two files of equal size have equal bytes in every run. The
  // bytes are also kept in contents_ under the bare name, for comparison with the stored object.
  // The temporary stream is closed at the end of its statement, so the file is complete before its
  // path is returned.
  std::string writeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path(name), std::ios::binary) << bytes;
    contents_[name] = bytes;
    return path(name);
  }

  struct Outcome {
    std::exception_ptr error;
    std::vector<std::pair<int64_t, int64_t>> progress;
  };
  // Waits for the upload to end and returns a failure as a value, so that callers can compare,
  // describe or rethrow it. The progress callback writes into the local outcome, which is sound
  // because the upload is awaited before the function returns.
  Outcome upload(CloudStorageClient& client, const std::string& file, const std::string& key) {
    Outcome out;
    auto running =
        client.uploadFile(file, key, [&out](int64_t sent, int64_t total) { out.progress.emplace_back(sent, total); });
    try {
      testing_support::waitFor(running->result());
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  }
  Outcome upload(const std::string& file, const std::string& key) { return upload(*client_, file, key); }

  QTemporaryDir dir_;
  CloudStorageConfig config_;
  std::unique_ptr<S3Peer> peer_;
  std::shared_ptr<local::KeyValueStore> store_;
  std::shared_ptr<protect::DataProtector> protector_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<CognitoCredentialsProvider> provider_;
  std::unique_ptr<CloudStorageClient> client_;
  std::map<std::string, std::string> contents_;
  // Seconds added to the real time that the provider sees; 0 leaves the clock as it is.
  int64_t clockShift_ = 0;
  // Guards log_ while the sink appends to it.
  std::mutex logMutex_;
  std::string log_;
  common_utils::Logger::Sink previousSink_;
};

// Whether the peer holds exactly `bytes` under `key` (compared, not printed: chunks are binary).
::testing::AssertionResult stored(S3Peer& peer, const std::string& bucket, const std::string& key,
                                  const std::string& bytes) {
  const auto object = peer.object(bucket, key);
  if (!object) return ::testing::AssertionFailure() << "no object " << key;
  if (*object != bytes)
    return ::testing::AssertionFailure() << "object " << key << " has " << object->size() << " bytes, expected "
                                         << bytes.size() << " other bytes";
  return ::testing::AssertionSuccess();
}

// Turns no error into the text "success", so an equality check against that word prints the
// exception's message when it fails. An exception that does not derive from std::exception passes
// through to the caller.
std::string describe(const std::exception_ptr& error) {
  if (!error) return "success";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Object keys with characters that need encoding, and with "." and ".." segments (a tester may
// be named ".."), are signed exactly as botocore signs them, the peer (which recomputes every
// signature with botocore) accepts them, and the object is stored under the key itself.
TEST_F(CloudStorageClientTest, SignsOddKeysLikeBotocore) {
  const AwsCredentials fixed{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "FQoGZXIvYXdzEXAMPLETOKEN", 0};
  // The peer needs the secret before the first upload, since it recomputes signatures with it. The
  // refusal at the end of the test uses the same key id and token, so the secret is the sole
  // difference.
  peer_->registerCredentials(fixed.accessKeyId, fixed.secretKey, fixed.sessionToken);
  auto client = makeClient(std::make_shared<FixedCredentials>(fixed));
  const std::string file = writeFile("chunk_000.mp4", 1000);
  const std::vector<std::string> keys = {"plain/video-1.mp4",
                                         "My_Game/tester_1/video.mp4",
                                         "a&b.mp4",
                                         "a+b.mp4",
                                         "it's.mp4",
                                         "k=v.mp4",
                                         "100%.mp4",
                                         "j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC.mp4",
                                         "deep/er/and/deeper/x.mp4",
                                         "with space.mp4",
                                         "stellar_drift/../video-13-12-2026-08-05-09-PM-0.mp4",
                                         "stellar_drift/./video-0.mp4",
                                         "../video.mp4",
                                         "./video.mp4",
                                         "a/b/../../c.mp4",
                                         "game//tester/v.mp4",
                                         ".../..../v.mp4"};
  // botocore is asked once for every key: loading it takes long on a busy machine.
  Json asked = Json::array();
  std::vector<std::string> sent;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto out = upload(*client, file, key);
    ASSERT_EQ(describe(out.error), "success");
    // Read straight after the upload, while this is still the last request for the key. It
    // supplies both the signature that was sent and the time it was made for.
    const Json received = peer_->lastRequest(config_.bucket, key);
    ASSERT_TRUE(received.is_object());
    EXPECT_EQ(received.value("status", 0), 200);
    EXPECT_TRUE(stored(*peer_, config_.bucket, key, contents_["chunk_000.mp4"]));
    sent.push_back(received.value("authorization", ""));
    // The signature depends on the time of signing, so the oracle is given the date from the
    // request rather than the current one. Otherwise the two could differ by a second and never
    // match.
    asked.push_back(Json{{"endpoint", config_.storageEndpoint},
                         {"bucket", config_.bucket},
                         {"key", key},
                         {"accessKeyId", fixed.accessKeyId},
                         {"secretKey", fixed.secretKey},
                         {"sessionToken", fixed.sessionToken},
                         {"region", config_.region},
                         {"amzDate", received.value("amzDate", "")}});
  }
  const Json oracle = testing_support::sigv4Oracle(asked);
  ASSERT_TRUE(oracle.is_array());
  // The loop below pairs answers with keys by index, so a missing answer has to stop the test
  // here.
  ASSERT_EQ(oracle.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    // The fallbacks differ on purpose: an authorization missing on both sides compares "" with "?"
    // and fails, instead of passing as equal.
    EXPECT_EQ(sent[i], oracle[i].value("authorization", "?"));
    EXPECT_EQ(config_.objectUrl(keys[i]), oracle[i].value("url", "?"));
  }

  // A wrong secret is refused by the peer's botocore check, and reported as access denied.
  auto wrong = makeClient(
      std::make_shared<FixedCredentials>(AwsCredentials{fixed.accessKeyId, "not-the-secret", fixed.sessionToken, 0}));
  const auto refused = upload(*wrong, file, "a&b.mp4");
  try {
    std::rethrow_exception(refused.error);
  } catch (const CloudStorageException& e) {
    EXPECT_EQ(e.kind, CloudStorageException::Kind::accessDenied);
    EXPECT_EQ(e.httpStatus, 403);
    EXPECT_EQ(e.code, "SignatureDoesNotMatch");
  } catch (...) {
    ADD_FAILURE() << "expected a refusal, got " << describe(refused.error);
  }
}

// Guest credentials come from Cognito once, the identity is kept sealed for the next run, and
// the bytes arrive unchanged with progress up to the file size. No secret reaches the log.
TEST_F(CloudStorageClientTest, UploadsFilesWithGuestCredentials) {
  // An empty file, a small one, and one of 3145745 bytes, whose odd 17 bytes keep it from ending
  // on a round block boundary.
  const std::vector<std::pair<std::string, size_t>> files = {
      {"chunk_000.mp4", 0}, {"chunk_001.mp4", 1234}, {"chunk_002.mp4", 3 * 1024 * 1024 + 17}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    const auto out = upload(writeFile(name, size), "game/tester/" + name);
    ASSERT_EQ(describe(out.error), "success");
    EXPECT_TRUE(stored(*peer_, config_.bucket, "game/tester/" + name, contents_[name]));
    // An empty file has no bytes to report, so progress is not required for it.
    if (size > 0) {
      ASSERT_FALSE(out.progress.empty());
      // The last report must be complete, for example (1234, 1234) for the second file. Earlier
      // reports may repeat a value but must not go back.
      EXPECT_EQ(out.progress.back(), std::make_pair(int64_t(size), int64_t(size)));
      for (size_t i = 1; i < out.progress.size(); ++i) EXPECT_LE(out.progress[i - 1].first, out.progress[i].first);
    }
  }
  // Three uploads went through one provider, so a count above 1 would mean that it does not reuse
  // what it fetched.
  EXPECT_EQ(peer_->cognitoCount(config_.identityPoolId, "GetId"), 1);
  EXPECT_EQ(peer_->cognitoCount(config_.identityPoolId, "GetCredentialsForIdentity"), 1);
  // The stored value is read directly, past the provider, to see what really lies in the store.
  // The text searched for is part of the pool id chosen in SetUp.
  const auto sealed = store_->getString(CognitoCredentialsProvider::kIdentityKey);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("pool-"), std::string::npos) << "the identity is stored in the clear";

  // Another run with the same store keeps the identity and only asks for credentials.
  auto nextRun = makeClient(makeProvider());
  // The new provider has nothing in memory, but it shares the store and the protector and so can
  // unseal the identity. GetId must stay at 1; the file is the one written in the loop above.
  EXPECT_EQ(describe(upload(*nextRun, path("chunk_001.mp4"), "again.mp4").error), "success");
  EXPECT_EQ(peer_->cognitoCount(config_.identityPoolId, "GetId"), 1);

  const AwsCredentials creds = testing_support::waitFor(provider_->credentials());
  // An empty string is found at position 0 of any text, so this check also fails if one of the
  // three values is not set.
  for (const auto& secret : {creds.accessKeyId, creds.secretKey, creds.sessionToken}) {
    EXPECT_EQ(log_.find(secret), std::string::npos);
    EXPECT_EQ(std::string(describe(nullptr)).find(secret), std::string::npos);
  }
}

// Counts the credential requests at the peer around three uploads, with the provider's clock moved
// forward before the third.
TEST_F(CloudStorageClientTest, RenewsCredentialsBeforeTheyExpire) {
  const std::string file = writeFile("chunk_000.mp4", 100);
  const auto getCredentials = [this] {
    return peer_->cognitoCount(config_.identityPoolId, "GetCredentialsForIdentity");
  };
  const int before = getCredentials();
  ASSERT_EQ(describe(upload(file, "one.mp4").error), "success");
  ASSERT_EQ(describe(upload(file, "two.mp4").error), "success");
  EXPECT_EQ(getCredentials() - before, 1);
  // A shift of 3400 seconds leaves about 200 of the 3600, which is less than the 300 at which
  // renewal starts. The credentials are still valid then, so a second request shows renewal ahead
  // of time and not a reaction to a refusal.
  clockShift_ = 3600 - 200;  // the peer's credentials live an hour; renewal starts 5 minutes ahead
  ASSERT_EQ(describe(upload(file, "three.mp4").error), "success");
  EXPECT_EQ(getCredentials() - before, 2);
}

// Faults of the storage service end in the error kind the upload queue branches on, and the
// next upload of the same file succeeds; an expired token is renewed without the caller noticing.
TEST_F(CloudStorageClientTest, FaultTable) {
  enum class Expect { success, socket, storage };
  struct Case {
    const char* name;
    Json fault;
    Expect expect;
    // Status and code are compared just for storage errors; the other cases leave the defaults.
    int status = 0;
    std::string code = {};
  };
  // The two expired cases mark the limit of the silent renewal: one refusal is followed by a retry
  // that succeeds, while a second refusal in a row reaches the caller as 403 ExpiredToken. The
  // delay shows that a slow answer alone is no failure.
  const std::vector<Case> cases = {
      {"reset mid-body", {{"kind", "reset"}, {"afterBytes", 256 * 1024}}, Expect::socket},
      {"500", {{"kind", "status"}, {"status", 500}, {"code", "InternalError"}}, Expect::storage, 500, "InternalError"},
      {"503 SlowDown", {{"kind", "status"}, {"status", 503}, {"code", "SlowDown"}}, Expect::storage, 503, "SlowDown"},
      {"expired once: renewed", {{"kind", "expired"}}, Expect::success},
      {"expired twice", {{"kind", "expired"}, {"times", 2}}, Expect::storage, 403, "ExpiredToken"},
      {"slow answer", {{"kind", "delay"}, {"delayMs", 200}}, Expect::success},
  };
  // At 2 MiB the file is eight times the 256 KiB after which the reset strikes, so the connection
  // breaks in the middle of the body.
  const std::string file = writeFile("chunk_007.mp4", 2 * 1024 * 1024);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A key of its own for each case, so an object left by an earlier case cannot satisfy the
    // checks of a later one.
    const std::string key = "faults/" + std::to_string(++n) + ".mp4";
    Json fault = c.fault;
    // Limits the fault to this test's bucket. The case itself is const, hence the copy.
    fault["bucket"] = config_.bucket;
    peer_->fault(fault);
    const auto out = upload(file, key);
    try {
      // Without an error the next line checks that success was expected. An exception of neither
      // cloud type leaves the test body, and the test framework reports it as a failure.
      if (out.error) std::rethrow_exception(out.error);
      EXPECT_EQ(c.expect, Expect::success);
    } catch (const CloudSocketException& e) {
      EXPECT_EQ(c.expect, Expect::socket) << e.what();
    } catch (const CloudStorageException& e) {
      EXPECT_EQ(c.expect, Expect::storage) << e.what();
      EXPECT_EQ(e.httpStatus, c.status);
      EXPECT_EQ(e.code, c.code);
    }
    // A failed upload must leave no object behind, not even a partial one. The fault is used up by
    // then, so the same file and key must go through on the second try.
    if (c.expect != Expect::success) {
      EXPECT_FALSE(peer_->object(config_.bucket, key));
      EXPECT_EQ(describe(upload(file, key).error), "success");
    }
    EXPECT_TRUE(stored(*peer_, config_.bucket, key, contents_["chunk_007.mp4"]));
  }
}

TEST_F(CloudStorageClientTest, CancelStopsAStalledUpload) {
  // The stall of 60 seconds is far longer than a prompt cancel takes, so the upload is still under
  // way when it is cancelled.
  peer_->fault(Json{{"bucket", config_.bucket}, {"kind", "stall"}, {"afterBytes", 256 * 1024}, {"stallMs", 60000}});
  const std::string file = writeFile("chunk_003.mp4", 16 * 1024 * 1024);
  int64_t sent = 0;
  auto running = client_->uploadFile(file, "stalled.mp4", [&sent](int64_t s, int64_t) { sent = s; });
  // Runs the event loop until the upload has reached the point where the peer stalls. Cancelling
  // sooner could hit an upload that has not yet sent anything.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return sent >= 256 * 1024; }));
  EXPECT_LT(sent, int64_t(16) * 1024 * 1024);
  // Once the cancel has been awaited the upload must count as finished, so a caller may let go of
  // it. The result can still be awaited afterwards and gives the cancelled error.
  testing_support::waitFor(running->cancel());
  EXPECT_TRUE(running->isFinished());
  try {
    testing_support::waitFor(running->result());
    ADD_FAILURE() << "a cancelled upload succeeded";
  } catch (const CloudStorageException& e) {
    EXPECT_EQ(e.kind, CloudStorageException::Kind::cancelled);
  }
  EXPECT_FALSE(peer_->object(config_.bucket, "stalled.mp4"));
}

// A storage peer on a slow line: it takes a request's head, answers "100 Continue", and then
// reads nothing until told to, so what the client hands to the system stays queued on its way.
// Told to, it reads all that comes and tells how the connection ended.
class StalledPeer {
 public:
  // Listens on a loopback port that the system picks, and throws if that fails. The client can
  // connect as soon as the constructor returns, even if the thread has not reached accept yet,
  // because the connection waits in the listen queue.
  StalledPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window (the accepted connection inherits it): nearly all the client sends waits
    // on its own side.
    const int window = 16 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    const timeval limit{30, 0};  // a test that goes wrong ends instead of hanging
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // read() has to come before the join: a thread still waiting for the signal would otherwise
  // never end. After ending() the thread is already joined, and the check skips it.
  ~StalledPeer() {
    read();
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  void read() {
    // The flag is set under the lock that the waiting thread holds while it checks the flag, so
    // the wake-up cannot fall between its check and its wait. Calling this more than once does no
    // harm.
    std::lock_guard lock(mutex_);
    reading_ = true;
    wake_.notify_all();
  }
  struct Ending {
    int64_t bodyBytes = 0;  // of the request's body, all that arrived
    bool reset = false;     // aborted by the client, not closed
  };
  // Lets the peer read, waits for the connection to end and returns what was seen. The join is
  // what makes ending_ readable without a lock. Call it once: joining the same thread again
  // throws.
  Ending ending() {
    read();
    thread_.join();
    return ending_;
  }

 private:
  // Handles a single connection on its own thread: head first, then the pause, then the rest up to
  // the end of the connection.
  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string head;
    std::vector<char> buffer(64 * 1024);
    size_t end;
    // The head may arrive in several pieces, so the search runs over what has been gathered so
    // far. When the loop ends normally, end is the position of the blank line.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        ::close(connection);
        return;
      }
      head.append(buffer.data(), static_cast<size_t>(n));
    }
    // Body bytes may have come along with the head. With 500 bytes gathered and the blank line at
    // 400, 500 - 400 - 4 leaves 96 that count as body.
    ending_.bodyBytes = static_cast<int64_t>(head.size() - end - 4);
    const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    ::send(connection, goOn.data(), goOn.size(), MSG_NOSIGNAL);
    {
      std::unique_lock lock(mutex_);
      // Nothing is received during this wait, so the window fills and the client's data piles up
      // on its side. The condition also covers a read() that came before the wait began.
      wake_.wait(lock, [this] { return reading_; });
    }
    for (;;) {
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        ending_.bodyBytes += n;
        continue;
      }
      // An orderly close gives 0 and an abort gives ECONNRESET. Running into the receive limit is
      // negative too, but with another error, and so does not count as a reset.
      ending_.reset = n < 0 && errno == ECONNRESET;
      break;
    }
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_; once true it stays true.
  bool reading_ = false;
  // Written by the serving thread without a lock, so it may be read only after that thread is
  // joined.
  Ending ending_;
  std::thread thread_;
};

// An upload cut off (the tester signs out) is aborted: what was handed to the system but not
// yet sent is dropped instead of going on to the storage long after the cancel.
TEST_F(CloudStorageClientTest, ACancelledUploadAbortsItsConnectionAndDropsWhatWaitedToBeSent) {
  StalledPeer slowLine;
  // Must be set before makeClient, which takes over the configuration as it is then.
  config_.storageEndpoint = "http://127.0.0.1:" + std::to_string(slowLine.port()) + "/{bucket}";
  // Fixed credentials keep Cognito out of this test. The stalled peer checks no signature, so the
  // values need not be known to anyone.
  auto client = makeClient(std::make_shared<FixedCredentials>(AwsCredentials{"AKIDEXAMPLE", "secret", "", 0}));
  // Far more than the connection can queue while the peer is not reading, so the upload cannot
  // complete before it is cancelled.
  const std::string file = writeFile("chunk_005.mp4", 32 * 1024 * 1024);
  int64_t sent = 0;  // handed to the system
  auto running = client->uploadFile(file, "cut.mp4", [&sent](int64_t s, int64_t) { sent = s; });
  ASSERT_TRUE(testing_support::pumpUntil([&] { return sent >= 1024 * 1024; })) << sent;
  // The cancel has to be complete before ending() is called, because ending() makes the peer read.
  // In the other order the queue would drain and the test could not tell an abort from an orderly
  // close.
  testing_support::waitFor(running->cancel());
  const StalledPeer::Ending ending = slowLine.ending();
  EXPECT_TRUE(ending.reset) << "closed in order: all " << ending.bodyBytes << " bytes went on";
  // Fewer bytes arrived than the client had handed to the system, so the difference was dropped.
  EXPECT_LT(ending.bodyBytes, sent);
}

TEST_F(CloudStorageClientTest, ReportsUnreachableServicesAndMissingFiles) {
  const std::string file = writeFile("chunk_004.mp4", 10);
  // A missing file is neither a storage nor a network failure.
  const auto missing = upload(path("absent.mp4"), "absent.mp4");
  try {
    // Handlers are tried in order, so the cloud types stand before std::exception, which would
    // also take anything derived from it.
    std::rethrow_exception(missing.error);
  } catch (const CloudStorageException&) {
    ADD_FAILURE() << "a missing file reported as a storage error";
  } catch (const CloudSocketException&) {
    ADD_FAILURE() << "a missing file reported as a network error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("could not be opened"), std::string::npos);
  }
  // Cognito not reachable: a network failure.
  config_.identityEndpoint = "http://127.0.0.1:1/";
  // Needs a new provider, since provider_ was built with the reachable address. The storage
  // endpoint is unchanged, so the failure has to come from the identity step.
  auto offline = makeClient(makeProvider());
  EXPECT_THROW(std::rethrow_exception(upload(*offline, file, "x.mp4").error), CloudSocketException);
}

}  // namespace
