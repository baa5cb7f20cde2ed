#pragma once

// The PDF viewer widget of the modules that show documents (the PDF module and the web view
// module, whose windows show PDF documents themselves): every page one under the other, fitted
// to the width. The document is opened and drawn by a process of its own (vorla_pdf_render,
// beside the module) under a memory and time limit; this widget holds only the pages' sizes
// and the pictures of the parts of pages in view, so neither a document's size nor the work of
// opening it reaches the application's memory or its GUI thread.

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QTimer>
#include <optional>
#include <vector>

#include "platform/pdf/pdf_view.h"

class QProcess;

namespace platform::pdf {

class ChildPdfView : public QAbstractScrollArea, public PdfView {
 public:
  explicit ChildPdfView(QWidget* parent);
  ~ChildPdfView() override;

  QWidget* widget() override { return this; }
  void setLimits(const DocumentLimits& limits) override { limits_ = limits; }
  void load(const QByteArray& bytes) override;
  void clear() override;
  int pageCount() const override { return stage_ == Stage::open ? int(points_.size()) : 0; }
  void jumpToPage(int page) override;
  void setLoadedHandler(std::function<void(int)> handler) override { loaded_ = std::move(handler); }
  void setPageChangedHandler(std::function<void(int)> handler) override { pageChanged_ = std::move(handler); }
  void setPageRenderedHandler(std::function<void()> handler) override { rendered_ = std::move(handler); }

  // Where the drawing program is looked for: beside the module holding this code.
  static QString renderProgram();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  enum class Stage { idle, opening, open, failed };
  // A picture of part of a page, in device pixels of the page drawn at `scaled`.
  struct Drawn {
    int page = 0;
    QSize scaled;
    QRect part;
    QImage image;
  };
  struct Request {
    int page = 0;
    QSize scaled;
    QRect part;
  };

  void readOutput();
  bool readOpened();
  bool readPicture();
  void childEnded();
  void deadlinePassed();
  void fail(int outcome, const char* why);
  void stopChild();
  void relayout();
  void updateCurrentPage();
  void scheduleDraw();
  void drawNext();
  QRect pageRect(int page) const;  // in content coordinates (logical pixels)
  QSize scaledSize(int page) const;

  DocumentLimits limits_;
  Stage stage_ = Stage::idle;
  QProcess* child_ = nullptr;
  QByteArray output_;  // what the child wrote that is not read yet
  QTimer deadline_;
  std::vector<QSizeF> points_;  // each page's size in points
  std::vector<int64_t> tops_;   // each page's top at the current width
  int pageWidth_ = 1;
  int64_t height_ = 0;
  std::vector<Drawn> drawn_;
  std::vector<bool> undrawable_;  // pages the child could not draw: not asked for again
  std::optional<Request> pending_;
  bool drawScheduled_ = false;
  bool jumping_ = false;
  int currentPage_ = -1;
  std::function<void(int)> loaded_;
  std::function<void(int)> pageChanged_;
  std::function<void()> rendered_;
};

}  // namespace platform::pdf
