#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

// A document viewer for PDF bytes: every page one under the other, fitted to the width.
// GUI thread only.
namespace platform::pdf {

// What the loaded handler is given in place of a page count.
inline constexpr int kUnreadable = -1;  // the bytes are not a readable PDF
inline constexpr int kTooLarge = -2;    // the document went past its limits (below)
// What a viewer's owner shows in place of a document past its limits.
inline constexpr const char* kTooLargeText = "This document is too large to show.";

// A document is opened and drawn in a process of its own under these limits, so that a small
// file that inflates to gigabytes or holds a vast number of pages costs the application
// nothing: past any of them the document is dropped and told as too large.
struct DocumentLimits {
  int64_t memoryBytes = int64_t(1) << 30;  // the drawing process's address space
  std::chrono::milliseconds openTime{20000};
  std::chrono::milliseconds drawTime{20000};  // one page (the part of it in view)
  int maxPages = 5000;
};

class PdfView {
 public:
  virtual ~PdfView() = default;

  // The viewer's widget; its parent owns it (and with it this object).
  virtual QWidget* widget() = 0;
  // Takes effect at the next load.
  virtual void setLimits(const DocumentLimits& limits) = 0;
  // Shows the document in `bytes`; the loaded handler runs later with its page count, or
  // kUnreadable / kTooLarge. Only the pages in view are drawn, as they come into view; when
  // drawing one goes past the limits the document is dropped and the handler runs again with
  // kTooLarge.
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
