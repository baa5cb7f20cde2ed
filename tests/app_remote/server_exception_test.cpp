/*
 * Checks how a caught failure becomes a ServerException and how failures are put into text. The
 * first test feeds hand-made exception pointers through ServerException::fromError and compares
 * type, name, message and status code. The others cover equality between two exceptions and the
 * text errorText gives, including what that text must leave out. Nothing here needs a network or a
 * running service.
 */
#include <gtest/gtest.h>

#include "app/data/remote/http_client.h"
#include "app/data/remote/server_exception.h"

namespace {

// Builds a transport error with no request behind it. The response is present only when a status
// is given, so a case can tell "no answer came" from "an answer with this status".
std::exception_ptr transport(HttpErrorKind kind, std::optional<int> status = std::nullopt) {
  std::optional<HttpResponse> response;
  if (status) {
    response.emplace();
    response->statusCode = *status;
  }
  return std::make_exception_ptr(HttpTransportError(kind, "x", RequestOptions{}, response));
}

}  // namespace

// For a bad response the status selects type and message; for the other kinds the kind alone does.
TEST(ServerException, MapsEveryCaughtFailure) {
  using T = ServerExceptionType;
  using K = HttpErrorKind;
  // The expected statusCode is not simply the one received. A send timeout with a 408 response
  // keeps 408 and without a response gets 500, while a bad response with 404 becomes notFound and
  // still reports 500.
  struct Case {
    std::exception_ptr error;
    T type;
    const char* message;
    int statusCode;
  } cases[] = {
      {transport(K::sendTimeout), T::sendTimeout, "Send timeout", 500},
      {transport(K::sendTimeout, 408), T::sendTimeout, "Send timeout", 408},
      {transport(K::receiveTimeout), T::recieveTimeout, "Receive timeout", 500},
      {transport(K::cancel), T::requestCancelled, "Request to the server has been canceled", 500},
      {transport(K::badResponse, 400), T::badRequest, "Bad request.", 500},
      {transport(K::badResponse, 401), T::unauthorisedRequest, "Authentication failure", 500},
      {transport(K::badResponse, 403), T::unauthorisedRequest, "User is not authorized to access API", 500},
      {transport(K::badResponse, 404), T::notFound, "Request ressource does not exist", 500},
      {transport(K::badResponse, 405), T::unauthorisedRequest, "Operation not allowed", 500},
      {transport(K::badResponse, 415), T::notImplemented, "Media type unsupported", 500},
      {transport(K::badResponse, 422), T::unableToProcess, "validation data failure", 500},
      {transport(K::badResponse, 429), T::conflict, "too much requests", 500},
      {transport(K::badResponse, 500), T::internalServerError, "Internal server error", 500},
      {transport(K::badResponse, 503), T::serviceUnavailable, "Service unavailable", 500},
      {transport(K::badResponse, 418), T::unexpectedError, "Unexpected error", 500},
      {transport(K::connectionTimeout), T::unexpectedError, "Unexpected error", 500},
      {transport(K::badCertificate), T::unexpectedError, "Unexpected error", 500},
      {transport(K::connectionError), T::unexpectedError, "Unexpected error", 500},
      {transport(K::unknown), T::unexpectedError, "Unexpected error", 500},
      {std::make_exception_ptr(std::runtime_error("boom")), T::unexpectedError, "Unexpected error", 500},
      {std::make_exception_ptr(AppException("no")), T::unexpectedError, "Unexpected error", 500},
  };
  // Failures that are not transport errors, such as a runtime_error or an AppException, end as
  // unexpectedError, and their own text is dropped from the message.
  for (const auto& c : cases) {
    ServerException e = ServerException::fromError(c.error);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(e.type(), c.type);
    EXPECT_EQ(e.name(), serverExceptionTypeName(c.type));
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.statusCode(), c.statusCode);
  }
}

// Type and status code both take part in equality. The second check relies on the default status
// code being other than 400.
TEST(ServerException, EqualityIgnoresTheMessage) {
  EXPECT_EQ(ServerException(ServerExceptionType::badRequest, "one"),
            ServerException(ServerExceptionType::badRequest, "two"));
  EXPECT_FALSE(ServerException(ServerExceptionType::badRequest, "a", 400) ==
               ServerException(ServerExceptionType::badRequest, "a"));
  EXPECT_FALSE(ServerException(ServerExceptionType::notFound, "a") ==
               ServerException(ServerExceptionType::badRequest, "a"));
}

// An AppException's text gets the prefix "Exception: ", while a ServerException gives its bare
// message.
TEST(ServerException, ErrorTextOfEachFailureKind) {
  EXPECT_EQ(errorText(std::make_exception_ptr(AppException("Login failed"))), "Exception: Login failed");
  EXPECT_EQ(errorText(std::make_exception_ptr(ServerException(ServerExceptionType::badRequest, "Bad request."))),
            "Bad request.");
  // A transport error's text names its kind but never the request's headers or body.
  RequestOptions r;
  // One marker goes into a header and one into the body, so the two searches below show separately
  // that neither part of the request reaches the text.
  r.headers.set("Authorization", "Bearer secret-value");
  r.body = nlohmann::ordered_json{{"google_authorization_code", "auth-code-value"}};
  auto text = errorText(std::make_exception_ptr(HttpTransportError(HttpErrorKind::badResponse, "status 400", r)));
  EXPECT_NE(text.find("bad response"), std::string::npos);
  EXPECT_EQ(text.find("secret-value"), std::string::npos);
  EXPECT_EQ(text.find("auth-code-value"), std::string::npos);
}
