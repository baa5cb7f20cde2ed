/*
 * Turns what happens on the NDA screen into successive PlaytestNdaState values. Each handler
 * copies the current state, changes the fields it answers for and emits the copy. A fetch supplies
 * the NDA, later events say whether its document opened and was read to the end, and gate()
 * derives from that state what the tester may press. A submit then sends the acceptance and stores
 * it locally before the state says accepted.
 */
#include "app/playtest/playtest_nda_bloc.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/upload_repository.h"
#include "app/utils/logger.h"

using common_utils::logger;

namespace nda {

// The checkbox opens once the end was reached and there is either an opened document or none to
// read. The button also needs the tick and rests while a submit runs or after acceptance:
// scrolled, loaded and agreed gives {true, true}, and the same state with submitting set gives
// {true, false}.
Gate gate(const PlaytestNdaState& state, bool agreed) {
  const bool enabled = state.hasScrolledToBottom && (state.documentLoaded || state.noDocument);
  return {enabled, enabled && agreed && !state.submitting && !state.accepted};
}

}  // namespace nda

PlaytestNdaBloc::PlaytestNdaBloc(nda::Calls calls, SharedPrefsHelper& prefs, QObject* parent)
    : Bloc(PlaytestNdaState{}, parent), calls_(std::move(calls)), prefs_(prefs) {
  // A retry replaces the attempt still running: only the newest answer is shown.
  on<FetchNdaEvent>([this](const FetchNdaEvent& e, Emitter out) { return fetchNda(e, std::move(out)); },
                    bloc::Transformer::restartable);
  on<ScrollToBottomEvent>([](const ScrollToBottomEvent&, Emitter out) -> QCoro::Task<> {
    auto next = out.state();
    next.hasScrolledToBottom = true;
    out(std::move(next));
    co_return;
  });
  on<NdaDocumentLoadedEvent>([](const NdaDocumentLoadedEvent&, Emitter out) -> QCoro::Task<> {
    auto next = out.state();
    // An id of 0 also stands for a response without data, so a document that opened under such an
    // NDA leaves the gate shut.
    next.documentLoaded = next.ndaId() > 0;
    out(std::move(next));
    co_return;
  });
  on<NdaWithoutDocumentEvent>([](const NdaWithoutDocumentEvent&, Emitter out) -> QCoro::Task<> {
    auto next = out.state();
    next.noDocument = true;
    out(std::move(next));
    co_return;
  });
  on<NdaDocumentFailedEvent>([](const NdaDocumentFailedEvent&, Emitter out) -> QCoro::Task<> {
    auto next = out.state();
    next.result = PlaytestNdaState::Result::error;
    next.documentLoaded = false;
    out(std::move(next));
    co_return;
  });
  on<NdaDocumentTooLargeEvent>([](const NdaDocumentTooLargeEvent&, Emitter out) -> QCoro::Task<> {
    auto next = out.state();
    next.documentLoaded = false;
    next.documentTooLarge = true;
    out(std::move(next));
    co_return;
  });
  on<SubmitNdaEvent>([this](const SubmitNdaEvent& e, Emitter out) { return submitNda(e, std::move(out)); });
}

QCoro::Task<> PlaytestNdaBloc::fetchNda(const FetchNdaEvent& event, Emitter out) {
  auto loading = out.state();
  loading.result = PlaytestNdaState::Result::loading;
  // These flags describe the document of the previous attempt. Left set, they would keep the gate
  // open or the too-large notice up while a new NDA is on its way; hasScrolledToBottom is kept on
  // purpose of the state's own rule.
  loading.documentLoaded = false;
  loading.noDocument = false;
  loading.documentTooLarge = false;
  out(loading);
  NdaResponse response;
  try {
    auto fetching = calls_.fetch(event.requestId);
    response = co_await out.guard(std::move(fetching));
  } catch (const BlocClosed&) {
    // A closed bloc has no screen left to tell, so this goes up unchanged instead of becoming an
    // error state.
    throw;
  } catch (const std::exception& e) {
    // Said to the tester instead of an endless spinner; nothing can be accepted meanwhile.
    logger().e(std::string("NDA of request ") + std::to_string(event.requestId) + " not fetched: " + e.what());
    auto failed = out.state();
    failed.result = PlaytestNdaState::Result::error;
    out(std::move(failed));
    co_return;
  }
  // The state is read afresh after the wait: a scroll event handled meanwhile would be undone by
  // emitting the older `loading` copy.
  auto next = out.state();
  next.result = PlaytestNdaState::Result::success;
  next.ndaResponse = std::move(response);
  out(std::move(next));
}

QCoro::Task<> PlaytestNdaBloc::submitNda(const SubmitNdaEvent& event, Emitter out) {
  auto busy = out.state();
  // Emitted before the call goes out, so that gate() turns the button off until an answer is in.
  busy.submitting = true;
  busy.submitError.reset();
  out(busy);
  auto submitting = calls_.submit(event.responseId, event.ndaId);
  const auto answer = co_await out.guard(std::move(submitting));
  // Refused means no answer at all or an explicit boolean false: {"success": false} is refused,
  // while an object without that key counts as accepted.
  const bool refused = !answer || (answer->is_object() && answer->contains("success") &&
                                   (*answer)["success"].is_boolean() && !(*answer)["success"].get<bool>());
  if (refused) {
    // Stored only once the service holds the acceptance: recording must not start without it.
    logger().w("NDA approval failed for response " + std::to_string(event.responseId));
    auto failed = out.state();
    failed.submitting = false;
    failed.submitError = nda::kApprovalFailed;
    out(std::move(failed));
    co_return;
  }
  // `submitting` stays set during the store, and `accepted` follows only when it has finished, so
  // whoever reacts to `accepted` finds the flag already stored under the response's id.
  auto storing = prefs_.setNdaSignedForRequest(true, std::to_string(event.responseId));
  co_await out.guard(std::move(storing));
  auto done = out.state();
  done.submitting = false;
  done.accepted = true;
  out(std::move(done));
}
