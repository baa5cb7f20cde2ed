#pragma once

// The NDA acceptance screen's state holder: fetches the playtest's latest NDA, tracks whether the
// tester reached the end of the document, and reports the acceptance to the service.

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/bloc.h"
#include "app/model/nda_response.h"

class SharedPrefsHelper;

struct PlaytestNdaState {
  // error: the NDA or its document could not be had; the tester may retry or go back.
  enum class Result { loading, success, error };
  Result result = Result::loading;
  std::optional<NdaResponse> ndaResponse;
  bool hasScrolledToBottom = false;  // never set back
  // A document with an NDA id above 0 was fetched and opened: only that one can be accepted.
  bool documentLoaded = false;
  // The NDA names no document (no data, or an empty link): there is nothing to read, so the
  // shortcut alone opens the agreement, accepted under the NDA's id (0 when it has none).
  bool noDocument = false;
  // The document went past what may be opened or drawn: it is not shown, and nothing can be
  // accepted.
  bool documentTooLarge = false;
  bool submitting = false;
  std::optional<std::string> submitError;
  bool accepted = false;  // the service took the acceptance and it is stored

  int64_t ndaId() const { return ndaResponse && ndaResponse->data ? ndaResponse->data->id : 0; }
};

struct FetchNdaEvent {
  int64_t requestId;
};
struct ScrollToBottomEvent {};
struct NdaDocumentLoadedEvent {};
struct NdaWithoutDocumentEvent {};
// The document could not be downloaded, was no PDF, or there was no document to show.
struct NdaDocumentFailedEvent {};
struct NdaDocumentTooLargeEvent {};
struct SubmitNdaEvent {
  int64_t responseId;
  int64_t ndaId;
};

namespace nda {

inline constexpr const char* kApprovalFailed = "Your acceptance could not be sent. Please try again.";
inline constexpr const char* kDocumentFailed =
    "The agreement could not be loaded. Check your connection and try again.";
inline constexpr const char* kDocumentTooLarge = "This document is too large to show.";
inline constexpr const char* kNoDocument = "This playtest's agreement has no document to show.";

struct Gate {
  bool checkboxEnabled;
  bool buttonActive;
};
Gate gate(const PlaytestNdaState& state, bool agreed);

// The service calls the screen makes.
struct Calls {
  std::function<QCoro::Task<NdaResponse>(int64_t requestId)> fetch;
  // The service's answer, or none when the call failed.
  std::function<QCoro::Task<std::optional<nlohmann::ordered_json>>(int64_t responseId, int64_t ndaId)> submit;
};

}  // namespace nda

class PlaytestNdaBloc : public Bloc<PlaytestNdaState> {
 public:
  PlaytestNdaBloc(nda::Calls calls, SharedPrefsHelper& prefs, QObject* parent = nullptr);

 private:
  QCoro::Task<> fetchNda(const FetchNdaEvent& event, Emitter out);
  QCoro::Task<> submitNda(const SubmitNdaEvent& event, Emitter out);

  nda::Calls calls_;
  SharedPrefsHelper& prefs_;
};
