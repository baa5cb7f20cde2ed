/*
 * Checks the ids, then the stored flag, and pushes the NDA page last, suspending on a Completion
 * until the navigator hands the page's result to the resolver.
 */
#include "app/practice/nda_gate.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/practice/completion.h"
#include "app/routes/navigator.h"
#include "app/utils/logger.h"

bool canProceedToNda(const std::optional<PlaytestItem>& item) {
  return item && item->response && item->response->id && item->request && item->request->id;
}

// The coroutine holds its own copy of item, so reading it after the store has answered is valid
// even when the calling page has gone.
QCoro::Task<std::optional<QVariant>> proceedToNda(Navigator& navigator, SharedPrefsHelper& prefs,
                                                  std::optional<PlaytestItem> item) {
  if (!canProceedToNda(item)) {
    common_utils::logger().w("NDA step skipped: the playtest has no response or request");
    co_return std::nullopt;
  }
  const std::string responseId = std::to_string(*item->response->id);
  const std::optional<bool> signed_ = co_await prefs.isNdaSigned(responseId);
  // An empty flag counts as not signed, so the page is shown.
  if (signed_.value_or(false)) co_return QVariant(QStringLiteral("accepted"));
  const PlaytestRequestDetail& request = *item->request;
  Completion<QVariant> result;
  navigator.pushNamed("PlaytestNdaPage",
                      QVariantMap{{"responseId", QString::fromStdString(responseId)},
                                  {"reqId", qlonglong(*request.id)},
                                  {"isMock", request.isMock.value_or(false)},
                                  {"title", QString::fromStdString(request.projectName.value_or(""))}},
                      result.resolver());
  co_return co_await result;
}
