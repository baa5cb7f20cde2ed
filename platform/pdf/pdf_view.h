#pragma once

#include <QByteArray>
#include <functional>
#include <string>

class QWidget;

// A document viewer for PDF bytes: every page one under the other, fitted to the width.
// GUI thread only.
namespace platform::pdf {

class PdfView {
 public:
  virtual ~PdfView() = default;

  // The viewer's widget; its parent owns it (and with it this object).
  virtual QWidget* widget() = 0;
  // Shows the document in `bytes`; the loaded handler runs later with its page count, or -1
  // when the bytes are not a readable PDF.
  virtual void load(const QByteArray& bytes) = 0;
  // Drops the document shown.
  virtual void clear() = 0;
  virtual int pageCount() const = 0;
  // Scrolls so that page `page` (from 0) is at the top.
  virtual void jumpToPage(int page) = 0;

  virtual void setLoadedHandler(std::function<void(int pageCount)> handler) = 0;
  // The page at the top of the view changed (from 0).
  virtual void setPageChangedHandler(std::function<void(int page)> handler) = 0;
  // A page has been drawn and is there to show (queued after the viewer took it).
  virtual void setPageRenderedHandler(std::function<void()> handler) = 0;
};

// A viewer from the PDF module (loaded on first use), its widget a child of `parent`. Null
// with `error` set when the module cannot be loaded.
PdfView* createPdfView(QWidget* parent, std::string* error);

}  // namespace platform::pdf
