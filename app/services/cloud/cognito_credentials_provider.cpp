/*
 * Obtains temporary AWS credentials in two steps, an identity id and then credentials for it, and
 * holds them in memory until they near expiration. A caller that finds them missing or too old
 * either runs the refresh or waits for the one already running. The refresh takes the identity
 * from the sealed copy in the store or requests one, and both requests go through one function
 * that turns transport errors into the cloud exceptions. The sealed copy outlives the process; the
 * credentials do not.
 */
#include "app/services/cloud/cognito_credentials_provider.h"

#include <cmath>
#include <ctime>

#include "app/data/local/key_value_store.h"
#include "app/data/remote/http_client.h"
#include "app/data/remote/shared_outcome.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "platform/protect/data_protector.h"

namespace cloud {

using Json = nlohmann::ordered_json;

namespace {
// Operation names are kept in std::string objects: g++ 12 cannot keep a string literal's
// temporary alive across a co_await.
const std::string kGetId = "GetId";
const std::string kGetCredentials = "GetCredentialsForIdentity";
const std::string kIdentity = CognitoCredentialsProvider::kIdentityKey;
}  // namespace

CognitoCredentialsProvider::CognitoCredentialsProvider(Options options) : options_(std::move(options)) {}
CognitoCredentialsProvider::~CognitoCredentialsProvider() = default;

int64_t CognitoCredentialsProvider::now() const {
  return options_.nowEpochSeconds ? options_.nowEpochSeconds() : static_cast<int64_t>(std::time(nullptr));
}

// A refresh already under way is not stopped and still puts its result in place.
void CognitoCredentialsProvider::invalidate() { held_.reset(); }

QCoro::Task<AwsCredentials> CognitoCredentialsProvider::credentials() {
  // With an expiration of 10000 and a margin of 300 seconds, the credentials count as stale from
  // 9700 on. The condition is checked again after every wait, since the credentials may have been
  // dropped or replaced meanwhile.
  while (!held_ || held_->expiration - options_.refreshMargin.count() <= now()) {
    if (!refreshing_) {
      auto outcome = std::make_shared<SharedOutcome>();
      // Set before the first suspension, so that callers arriving during the refresh find it and
      // wait instead of starting another.
      refreshing_ = outcome;
      // The error is kept aside so that the waiting callers are released before it is thrown on to
      // this one.
      std::exception_ptr error;
      try {
        co_await refresh();
      } catch (...) {
        error = std::current_exception();
      }
      // Cleared before finishing: a waiter that resumes and still needs credentials must be able
      // to start a new refresh, not wait on the finished one.
      refreshing_.reset();
      outcome->finish(error);
      if (error) std::rethrow_exception(error);
      // Fresh credentials that already fall inside the margin are used as they are.
      if (held_) break;
    } else {
      // The local pointer keeps the outcome alive, because the refreshing caller clears the member
      // before it finishes.
      auto outcome = refreshing_;
      co_await *outcome;
    }
  }
  // A copy: QCoro moves from an lvalue given to co_return.
  AwsCredentials copy = *held_;
  co_return copy;
}

namespace {

Json identityBody(const std::string& identity) {
  Json body = Json::object();
  body["IdentityId"] = identity;
  return body;
}

// Missing or non-text fields become empty strings, so one check at the end rejects incomplete
// answers of these kinds.
AwsCredentials parseCredentials(const Json& answer) {
  const Json creds = answer.value("Credentials", Json::object());
  auto text = [&creds](const char* name) {
    auto it = creds.find(name);
    return it != creds.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  AwsCredentials fresh{text("AccessKeyId"), text("SecretKey"), text("SessionToken"), 0};
  auto expiration = creds.find("Expiration");
  // The time may carry a fraction and is rounded down, never past the stated expiration:
  // 1700000000.9 becomes 1700000000. A missing or non-numeric value stays 0 and is refused below.
  if (expiration != creds.end() && expiration->is_number())
    fresh.expiration = static_cast<int64_t>(std::floor(expiration->get<double>()));
  if (fresh.accessKeyId.empty() || fresh.secretKey.empty() || fresh.sessionToken.empty() || fresh.expiration <= 0)
    throw CloudStorageException(CloudStorageException::Kind::unknown,
                                "GetCredentialsForIdentity answered without complete credentials");
  return fresh;
}

}  // namespace

QCoro::Task<> CognitoCredentialsProvider::refresh() {
  // At most two rounds: an unknown identity is replaced once, and the same answer for its
  // replacement is thrown to the caller.
  for (int round = 0;; ++round) {
    const std::string identity = co_await identityId();
    // Carries the finding out of the handler, because co_await is not allowed inside a catch
    // block.
    bool unknownIdentity = false;
    Json answer;
    try {
      answer = co_await call(kGetCredentials, identityBody(identity));
    } catch (const CloudStorageException& e) {
      // An identity the pool no longer knows (deleted, or kept from another pool): start afresh.
      if (e.code != "ResourceNotFoundException" || round > 0) throw;
      unknownIdentity = true;
    }
    if (unknownIdentity) {
      common_utils::logger().w("Cognito identity unknown to the pool; requesting a new one");
      // The stored identity has to go first, or the next round would read the same one again.
      co_await options_.store->remove(kIdentity);
      continue;
    }
    // Assigned only after parsing succeeded, so an incomplete answer leaves the credentials held
    // before untouched.
    held_ = parseCredentials(answer);
    common_utils::logger().d("Cloud storage credentials renewed");
    co_return;
  }
}

// Returns the kept identity if it can be unsealed, parses as an object and belongs to the
// configured pool. If the entry is absent, cannot be unsealed, is no JSON object or names another
// pool, a new identity is requested and its entry replaces the old one.
QCoro::Task<std::string> CognitoCredentialsProvider::identityId() {
  const std::string pool = options_.config.identityPoolId;
  if (auto sealed = options_.store->getString(kIdentityKey)) {
    if (auto plain = options_.protector->unprotect(*sealed)) {
      const Json kept = json_read::parse(*plain, /*allowExceptions=*/false);
      if (kept.is_object() && kept.value("pool", "") == pool && !kept.value("id", "").empty())
        co_return kept.value("id", "");
    }
  }
  Json request = Json::object();
  request["IdentityPoolId"] = pool;
  const Json answer = co_await call(kGetId, std::move(request));
  const std::string id = answer.value("IdentityId", "");
  if (id.empty())
    throw CloudStorageException(CloudStorageException::Kind::unknown, "GetId answered without an identity id");
  try {
    Json kept = Json::object();
    // The pool is stored beside the id so that a changed pool setting is noticed at the next read.
    kept["pool"] = pool;
    kept["id"] = id;
    std::string why;
    std::optional<std::string> sealed = options_.protector->protect(kept.dump(), &why);
    // A failed sealing joins the path of a failed write: it is logged, and the id is still
    // returned.
    if (!sealed) throw std::runtime_error(why);
    co_await options_.store->setString(kIdentity, std::move(*sealed));
  } catch (const std::exception& e) {
    // Not kept: the next run asks for a new identity, uploads go on meanwhile.
    common_utils::logger().w(std::string("Could not keep the Cognito identity: ") + e.what());
  }
  co_return id;
}

QCoro::Task<Json> CognitoCredentialsProvider::call(const std::string& operation, Json body) {
  RequestOptions request = options_.http->newRequest("POST", options_.config.identityUrl());
  request.headers.set("Content-Type", "application/x-amz-json-1.1");
  request.headers.set("X-Amz-Target", "AWSCognitoIdentityService." + operation);
  request.body = std::move(body);
  try {
    HttpResponse response = co_await options_.http->fetch(std::move(request));
    if (!response.body.is_object())
      throw CloudStorageException(CloudStorageException::Kind::unknown,
                                  "Cognito " + operation + " answered no JSON object");
    co_return response.body;
  } catch (const HttpTransportError& e) {
    // Without a response the service was not reached, which callers can tell from an error answer
    // by the exception type.
    if (!e.response) throw CloudSocketException("Cognito " + operation + " failed: " + e.message);
    const Json& answer = e.response->body;
    std::string type = answer.is_object() ? answer.value("__type", "") : "";
    // The type may have a namespace in front, as in "some.namespace#ResourceNotFoundException".
    // Only the part after the last "#" is kept, since the comparisons here and in the refresh
    // expect the bare name.
    if (auto hash = type.rfind('#'); hash != std::string::npos) type = type.substr(hash + 1);
    const int status = e.response->statusCode;
    auto kind = type == "ResourceNotFoundException" ? CloudStorageException::Kind::notFound
                : type == "NotAuthorizedException"  ? CloudStorageException::Kind::accessDenied
                                                    : CloudStorageException::Kind::service;
    throw CloudStorageException(kind, "Cognito " + operation + " failed: " + std::to_string(status) + " " + type,
                                status, type);
  }
}

}  // namespace cloud
