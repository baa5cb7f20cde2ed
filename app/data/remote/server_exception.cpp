/*
 * Turns a caught failure into a typed ServerException or a line of text. Both routes take a
 * std::exception_ptr and rethrow it, so that the catch clauses can pick the case by dynamic type.
 * For a bad response the HTTP status then selects the type and message. Nothing is kept between
 * calls.
 */
#include "app/data/remote/server_exception.h"

#include "app/data/remote/http_client.h"

std::string serverExceptionTypeName(ServerExceptionType type) {
  switch (type) {
    case ServerExceptionType::badRequest:
      return "badRequest";
    case ServerExceptionType::conflict:
      return "conflict";
    case ServerExceptionType::formatException:
      return "formatException";
    case ServerExceptionType::internalServerError:
      return "internalServerError";
    case ServerExceptionType::notFound:
      return "notFound";
    case ServerExceptionType::notImplemented:
      return "notImplemented";
    case ServerExceptionType::recieveTimeout:
      return "recieveTimeout";
    case ServerExceptionType::requestCancelled:
      return "requestCancelled";
    case ServerExceptionType::sendTimeout:
      return "sendTimeout";
    case ServerExceptionType::serviceUnavailable:
      return "serviceUnavailable";
    case ServerExceptionType::unableToProcess:
      return "unableToProcess";
    case ServerExceptionType::unauthorisedRequest:
      return "unauthorisedRequest";
    case ServerExceptionType::unexpectedError:
      return "unexpectedError";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new enumerator lacks a case.
  return "unexpectedError";
}

// The name is derived from the parameter, not from type_, which is declared last and so is
// initialized after name_.
ServerException::ServerException(ServerExceptionType type, std::string message, int statusCode)
    : name_(serverExceptionTypeName(type)), message_(std::move(message)), statusCode_(statusCode), type_(type) {}

namespace {

// The status selects type and message only: 404 gives notFound, while statusCode() stays at the
// constructor's default of 500.
ServerException fromBadResponse(int status) {
  using T = ServerExceptionType;
  switch (status) {
    case 400:
      return {T::badRequest, "Bad request."};
    case 401:
      return {T::unauthorisedRequest, "Authentication failure"};
    case 403:
      return {T::unauthorisedRequest, "User is not authorized to access API"};
    case 404:
      return {T::notFound, "Request ressource does not exist"};
    case 405:
      return {T::unauthorisedRequest, "Operation not allowed"};
    case 415:
      return {T::notImplemented, "Media type unsupported"};
    case 422:
      return {T::unableToProcess, "validation data failure"};
    case 429:
      return {T::conflict, "too much requests"};
    case 500:
      return {T::internalServerError, "Internal server error"};
    case 503:
      return {T::serviceUnavailable, "Service unavailable"};
    // Statuses without a case end here, such as 409, 502 or the 0 passed when there was no
    // response.
    default:
      return {T::unexpectedError, "Unexpected error"};
  }
}

}  // namespace

// A null pointer skips the rethrow, and other exception types are swallowed by the catch-all; both
// reach the final return.
ServerException ServerException::fromError(std::exception_ptr error) {
  using T = ServerExceptionType;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const HttpTransportError& e) {
    const int statusOr500 = e.response ? e.response->statusCode : 500;
    switch (e.kind) {
      case HttpErrorKind::sendTimeout:
        return {T::sendTimeout, "Send timeout", statusOr500};
      case HttpErrorKind::receiveTimeout:
        return {T::recieveTimeout, "Receive timeout", statusOr500};
      case HttpErrorKind::cancel:
        return {T::requestCancelled, "Request to the server has been canceled", statusOr500};
      case HttpErrorKind::badResponse:
        return fromBadResponse(e.response ? e.response->statusCode : 0);
      // Connection timeouts, bad certificates, connection errors and unknown failures share this
      // result.
      default:
        return {T::unexpectedError, "Unexpected error"};
    }
  } catch (...) {
  }
  return {T::unexpectedError, "Unexpected error"};
}

// The derived types must be caught before std::exception, which would otherwise take them all and
// lose the "Exception: " prefix. Null gives an empty text.
std::string errorText(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const AppException& e) {
    return "Exception: " + e.message();
  } catch (const ServerException& e) {
    return e.message();
  } catch (const HttpTransportError& e) {
    return e.describe();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}
