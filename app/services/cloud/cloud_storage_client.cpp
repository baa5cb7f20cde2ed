#include "app/services/cloud/cloud_storage_client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>

#include "app/data/remote/shared_outcome.h"

namespace cloud {

namespace {

constexpr size_t kMaxErrorBody = 64 * 1024;

// libcurl and the protocol libraries it links are loaded with the first upload, not with the
// application, so they cost nothing before the first page is shown.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  std::string error;  // why libcurl cannot be used; empty when it can
};

const Curl& curlLibrary() {
  static const Curl loaded = [] {
    Curl api;
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      api.error = std::string("libcurl could not be loaded: ") + (why ? why : "libcurl.so.4");
      return api;
    }
    bool complete = true;
    auto bind = [&](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(handle, name));
      if (!entry) {
        complete = false;
        api.error.assign("libcurl has no ").append(name);
      }
    };
    bind(api.globalInit, "curl_global_init");
    bind(api.easyInit, "curl_easy_init");
    bind(api.easySetopt, "curl_easy_setopt");
    bind(api.easyPerform, "curl_easy_perform");
    bind(api.easyGetinfo, "curl_easy_getinfo");
    bind(api.easyStrerror, "curl_easy_strerror");
    bind(api.easyCleanup, "curl_easy_cleanup");
    bind(api.slistAppend, "curl_slist_append");
    bind(api.slistFreeAll, "curl_slist_free_all");
    if (complete && api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) api.error = "libcurl could not start";
    return api;
  }();
  return loaded;
}

// The <Code> of an S3 error document, or "".
std::string s3ErrorCode(const std::string& xml) {
  const auto open = xml.find("<Code>");
  if (open == std::string::npos) return "";
  const auto close = xml.find("</Code>", open);
  if (close == std::string::npos) return "";
  return xml.substr(open + 6, close - open - 6);
}

void postToGui(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace

// What the worker thread and the GUI thread share for one PutObject request.
struct CloudStorageClient::Transfer {
  // Set before the worker starts.
  std::string url;
  std::string region;
  AwsCredentials creds;
  std::string path;
  std::vector<std::string> headers;
  std::chrono::milliseconds progressInterval{250};
  std::chrono::milliseconds connectTimeout{30000};
  std::shared_ptr<std::atomic<bool>> cancel;

  // Written by the worker before it posts the end.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string curlError;
  std::string fileError;  // the file could not be read as announced

  // Worker only.
  int fd = -1;
  int64_t size = 0;
  int64_t sent = 0;
  int64_t lastPosted = -1;
  std::chrono::steady_clock::time_point lastPost{};

  // GUI thread only.
  UploadProgress onProgress;
  bool ended = false;
  SharedOutcome done;

  void work(std::shared_ptr<Transfer> self);
  static size_t read(char* buffer, size_t size, size_t count, void* data);
  static size_t write(char* buffer, size_t size, size_t count, void* data);
  static int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sentNow);
  static int closeSocket(void* data, curl_socket_t socket);
  void postProgress(std::shared_ptr<Transfer> self, int64_t bytes);
  std::weak_ptr<Transfer> weakSelf;
};

size_t CloudStorageClient::Transfer::read(char* buffer, size_t size, size_t count, void* data) {
  auto* t = static_cast<Transfer*>(data);
  if (t->cancel->load()) return CURL_READFUNC_ABORT;
  const size_t want = size * count;
  ssize_t got;
  do {
    got = ::read(t->fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    t->fileError = "the file could not be read";
    return CURL_READFUNC_ABORT;
  }
  if (got == 0 && t->sent < t->size) {
    // The file shrank after its size was announced: the request cannot be completed honestly.
    t->fileError = "the file became shorter during the upload";
    return CURL_READFUNC_ABORT;
  }
  t->sent += got;
  return static_cast<size_t>(got);
}

size_t CloudStorageClient::Transfer::write(char* buffer, size_t size, size_t count, void* data) {
  auto* t = static_cast<Transfer*>(data);
  const size_t n = size * count;
  if (t->body.size() < kMaxErrorBody) t->body.append(buffer, std::min(n, kMaxErrorBody - t->body.size()));
  return n;
}

int CloudStorageClient::Transfer::progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sentNow) {
  auto* t = static_cast<Transfer*>(data);
  if (t->cancel->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  const bool last = sentNow == t->size;
  if (sentNow != t->lastPosted && (last || now - t->lastPost >= t->progressInterval)) {
    t->lastPosted = sentNow;
    t->lastPost = now;
    if (auto self = t->weakSelf.lock()) t->postProgress(self, sentNow);
  }
  return 0;
}

int CloudStorageClient::Transfer::closeSocket(void* data, curl_socket_t socket) {
  auto* t = static_cast<Transfer*>(data);
  if (t->cancel->load()) {
    // A cancelled upload is aborted, not closed: a plain close would leave the system sending
    // what libcurl had already handed it (megabytes on a slow uplink) long after the cancel,
    // into whatever comes next (the next tester's session). A zero linger drops the unsent bytes
    // and resets the connection.
    const linger abort{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  return ::close(socket);
}

void CloudStorageClient::Transfer::postProgress(std::shared_ptr<Transfer> self, int64_t bytes) {
  postToGui([self, bytes] {
    if (!self->ended && self->onProgress) self->onProgress(bytes, self->size);
  });
}

void CloudStorageClient::Transfer::work(std::shared_ptr<Transfer> self) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fileError = "the file could not be opened";
  } else if (const Curl& lib = curlLibrary(); !lib.error.empty()) {
    code = CURLE_FAILED_INIT;
    curlError = lib.error;
  } else if (CURL* curl = lib.easyInit()) {
    size = st.st_size;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const std::string sigv4 = "aws:amz:" + region + ":s3";
    curl_slist* headers = nullptr;
    // Long-lived key pairs have no session token.
    if (!creds.sessionToken.empty())
      headers = lib.slistAppend(headers, ("x-amz-security-token: " + creds.sessionToken).c_str());
    for (const std::string& h : this->headers) headers = lib.slistAppend(headers, h.c_str());
    // The body is streamed, so it is not hashed; S3 accepts that when it is said so and signed.
    headers = lib.slistAppend(headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    // No header removals ("Expect:") here: libcurl's signer signs them as empty headers that are
    // never sent, and S3 refuses the signature. curl's "Expect: 100-continue" is left as it is,
    // so a refused request costs no body.
    lib.easySetopt(curl, CURLOPT_URL, url.c_str());
    // Keys may hold "." and ".." segments (a tester named ".."): sent, signed and stored exactly
    // as written, never folded away as a browser would.
    lib.easySetopt(curl, CURLOPT_PATH_AS_IS, 1L);
    lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easySetopt(curl, CURLOPT_UPLOAD, 1L);
    lib.easySetopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    lib.easySetopt(curl, CURLOPT_READFUNCTION, &Transfer::read);
    lib.easySetopt(curl, CURLOPT_READDATA, this);
    lib.easySetopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
    lib.easySetopt(curl, CURLOPT_WRITEDATA, this);
    lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    lib.easySetopt(curl, CURLOPT_XFERINFODATA, this);
    lib.easySetopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::closeSocket);
    lib.easySetopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    lib.easySetopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
    lib.easySetopt(curl, CURLOPT_USERNAME, creds.accessKeyId.c_str());
    lib.easySetopt(curl, CURLOPT_PASSWORD, creds.secretKey.c_str());
    lib.easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    lib.easySetopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    lib.easySetopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    code = lib.easyPerform(curl);
    lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curlError = errorBuffer[0] ? errorBuffer : lib.easyStrerror(code);
    lib.slistFreeAll(headers);
    lib.easyCleanup(curl);
  } else {
    code = CURLE_FAILED_INIT;
    curlError = "libcurl could not start";
  }
  if (fd >= 0) ::close(fd);
  // The secret is not needed any more; drop it from this thread's copy.
  creds = {};
  postToGui([self] {
    self->ended = true;
    self->done.finish();
  });
}

CloudUpload::CloudUpload()
    : done_(std::make_shared<SharedOutcome>()), cancelRequested_(std::make_shared<std::atomic<bool>>(false)) {}
CloudUpload::~CloudUpload() = default;

QCoro::Task<> CloudUpload::result() {
  auto done = done_;
  co_await *done;
}

QCoro::Task<> CloudUpload::cancel() {
  cancelRequested_->store(true);
  auto done = done_;
  try {
    co_await *done;
  } catch (...) {
  }
}

bool CloudUpload::isFinished() const { return done_->done(); }

CloudStorageClient::CloudStorageClient(Options options)
    : options_(std::move(options)), alive_(std::make_shared<std::atomic<bool>>(true)) {}

CloudStorageClient::~CloudStorageClient() {
  alive_->store(false);
  for (auto& weak : cancelFlags_)
    if (auto flag = weak.lock()) flag->store(true);
  std::lock_guard lock(workersMutex_);
  for (auto& [thread, finished] : workers_)
    if (thread.joinable()) thread.join();
}

void CloudStorageClient::reapWorkers() {
  std::lock_guard lock(workersMutex_);
  std::erase_if(workers_, [](auto& worker) {
    if (!worker.second->load()) return false;
    worker.first.join();
    return true;
  });
  std::erase_if(cancelFlags_, [](auto& weak) { return weak.expired(); });
}

std::shared_ptr<CloudUpload> CloudStorageClient::uploadFile(std::string path, std::string key,
                                                            UploadProgress onProgress) {
  reapWorkers();
  auto upload = std::shared_ptr<CloudUpload>(new CloudUpload());
  cancelFlags_.push_back(upload->cancelRequested_);
  run(upload, std::move(path), std::move(key), std::move(onProgress));
  return upload;
}

QCoro::Task<> CloudStorageClient::run(std::shared_ptr<CloudUpload> upload, std::string path, std::string key,
                                      UploadProgress onProgress) {
  auto alive = alive_;
  auto cancel = upload->cancelRequested_;
  std::exception_ptr error;
  try {
    for (int round = 0;; ++round) {
      if (cancel->load() || !alive->load())
        throw CloudStorageException(CloudStorageException::Kind::cancelled, "PutObject " + key + " cancelled");
      auto credentials = options_.credentials;
      const AwsCredentials creds = co_await credentials->credentials();
      if (cancel->load() || !alive->load())
        throw CloudStorageException(CloudStorageException::Kind::cancelled, "PutObject " + key + " cancelled");
      try {
        co_await transfer(creds, path, key, onProgress, cancel);
        break;
      } catch (const CloudStorageException& e) {
        // Credentials can run out between their check and S3's; renew them once and start again.
        if (e.code != "ExpiredToken" || round > 0) throw;
        credentials->invalidate();
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  upload->done_->finish(error);
}

QCoro::Task<> CloudStorageClient::transfer(const AwsCredentials& creds, const std::string& path, const std::string& key,
                                           const UploadProgress& onProgress,
                                           std::shared_ptr<std::atomic<bool>> cancel) {
  auto t = std::make_shared<Transfer>();
  t->weakSelf = t;
  t->url = options_.config.objectUrl(key);
  t->region = options_.config.region;
  t->creds = creds;
  t->path = path;
  t->headers = options_.objectHeaders;
  t->progressInterval = options_.progressInterval;
  t->connectTimeout = options_.connectTimeout;
  t->cancel = cancel;
  t->onProgress = onProgress;
  {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workersMutex_);
    workers_.emplace_back(std::thread([t, finished] {
                            t->work(t);
                            finished->store(true);
                          }),
                          finished);
  }
  co_await t->done;

  // From here on only the transfer's own record is used: the client may be gone.
  const std::string what = "PutObject " + key;
  if (!t->fileError.empty()) throw std::runtime_error(what + ": " + t->fileError);
  if (t->code == CURLE_ABORTED_BY_CALLBACK || cancel->load())
    throw CloudStorageException(CloudStorageException::Kind::cancelled, what + " cancelled");
  if (t->code == CURLE_OK) {
    if (t->status >= 200 && t->status < 300) co_return;
    const std::string code = s3ErrorCode(t->body);
    using Kind = CloudStorageException::Kind;
    const Kind kind = t->status == 403 ? Kind::accessDenied : t->status == 404 ? Kind::notFound : Kind::responseStatus;
    throw CloudStorageException(kind, what + " failed: " + std::to_string(t->status) + (code.empty() ? "" : " " + code),
                                static_cast<int>(t->status), code);
  }
  switch (t->code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
      throw CloudSocketException(what + " failed: " + t->curlError);
    default:
      throw CloudStorageException(CloudStorageException::Kind::unknown, what + " failed: " + t->curlError);
  }
}

}  // namespace cloud
