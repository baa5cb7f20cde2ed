#pragma once

// The NDA acceptance screen: the playtest's latest NDA shown inside the application (the PDF is
// downloaded and rendered here, never handed to another program), an agreement box that opens
// once the tester reached the end, and "Accept and Continue", which closes the page with
// "accepted" once the service took the acceptance.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/playtest/playtest_nda_bloc.h"
#include "platform/pdf/pdf_view.h"

class Navigator;
class QCheckBox;
class QLabel;
class QStackedWidget;
class CustomButton;

namespace nda {

inline constexpr const char* kScrollHint = "Scroll to the bottom to accept";
inline constexpr const char* kAgreement = "I have read and agree to the Non-Disclosure Agreement";
inline constexpr const char* kAccept = "Accept and Continue";

struct PageArguments {
  QString responseId;  // decimal text
  int64_t reqId = 0;
  bool isMock = false;
  QString title;
};

// The document's address: the percent-decoded link, when it is an http(s) address.
std::optional<QUrl> documentAddress(const std::string& ndaLink);
// "mock playtest" for a mock playtest, else the title.
QString analyticsTitle(const PageArguments& arguments);
// The document's bytes from its web address; throws on a transport error, an error status or
// no answer within 30 s.
QCoro::Task<QByteArray> downloadDocument(QUrl address);

}  // namespace nda

struct NdaPageServices {
  Navigator& navigator;
  SharedPrefsHelper& prefs;
  nda::Calls calls;
  // The document's bytes; throws when they cannot be had.
  std::function<QCoro::Task<QByteArray>(QUrl)> download;
  std::function<void(const QString& title)> trackViewed;
  // What the document may cost to open and draw.
  platform::pdf::DocumentLimits documentLimits{};
};

class PlaytestNdaPage : public QWidget {
  Q_OBJECT
 public:
  PlaytestNdaPage(nda::PageArguments arguments, NdaPageServices services, QWidget* parent = nullptr);
  ~PlaytestNdaPage() override;

  PlaytestNdaBloc& bloc() { return *bloc_; }
  // The document's viewer; null when the PDF module could not be loaded (the failure view
  // shows instead).
  platform::pdf::PdfView* pdf() const { return pdf_; }
  QCheckBox* agreement() const { return agreement_; }
  CustomButton* acceptButton() const { return accept_; }
  bool agreed() const { return agreed_; }
  QString errorText() const;
  // The document's failure view (message, "Retry", "Go back"), shown while it cannot be had.
  QWidget* failureView() const { return failure_; }
  // The words shown in place of a document past its limits.
  QWidget* tooLargeView() const { return tooLarge_; }
  // True once the viewer has drawn the document's first page.
  bool isDocumentRendered() const { return rendered_; }

 signals:
  void documentRendered();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  QCoro::Task<> loadDocument(QUrl address, uint64_t attempt);
  void resetDocument();
  void onPageChanged(int page);
  void scrollToEnd();
  void acceptTapped();

  nda::PageArguments arguments_;
  NdaPageServices services_;
  std::unique_ptr<PlaytestNdaBloc> bloc_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool agreed_ = false;
  bool tracked_ = false;
  bool documentRequested_ = false;
  bool popped_ = false;
  bool rendered_ = false;
  uint64_t attempt_ = 0;  // downloads of an earlier attempt are ignored
  platform::pdf::PdfView* pdf_ = nullptr;
  QWidget* viewer_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* failure_ = nullptr;
  QWidget* noDocument_ = nullptr;
  QWidget* tooLarge_ = nullptr;
  QWidget* hint_ = nullptr;
  QCheckBox* agreement_ = nullptr;
  CustomButton* accept_ = nullptr;
  QLabel* error_ = nullptr;
};
