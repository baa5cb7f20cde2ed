#pragma once

// The PDF viewer widget on Qt PDF, in the modules that show documents (the PDF module and the
// web view module, whose windows show PDF documents themselves): every page one under the
// other, fitted to the width.

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QPdfView>

#include "platform/pdf/pdf_view.h"

namespace platform::pdf {

class QtPdfView : public QPdfView, public PdfView {
 public:
  explicit QtPdfView(QWidget* parent) : QPdfView(parent), document_(new QPdfDocument(this)) {
    setPageMode(QPdfView::PageMode::MultiPage);
    setZoomMode(QPdfView::ZoomMode::FitToWidth);
    setDocument(document_);
    connect(pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this](int page) {
      if (pageChanged_) pageChanged_(page);
    });
    connect(document_, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
      if (!loaded_) return;
      if (status == QPdfDocument::Status::Ready)
        loaded_(document_->pageCount());
      else if (status == QPdfDocument::Status::Error)
        loaded_(-1);
    });
    // The viewer draws its pages on a worker; its renderer says when a page is there to draw.
    // Queued, so the viewer has taken the page before anyone looks.
    if (auto* renderer = findChild<QPdfPageRenderer*>()) {
      connect(
          renderer, &QPdfPageRenderer::pageRendered, this,
          [this] {
            if (rendered_) rendered_();
          },
          Qt::QueuedConnection);
    }
  }

  ~QtPdfView() override {
    // The document goes while the view still exists: closing it tells the view.
    setDocument(nullptr);
    delete document_;
  }

  QWidget* widget() override { return this; }

  void load(const QByteArray& bytes) override {
    clear();
    buffer_ = new QBuffer(this);
    buffer_->setData(bytes);
    buffer_->open(QIODevice::ReadOnly);
    document_->load(buffer_);
  }

  void clear() override {
    document_->close();
    if (buffer_) buffer_->deleteLater();
    buffer_ = nullptr;
  }

  int pageCount() const override { return document_->pageCount(); }
  void jumpToPage(int page) override { pageNavigator()->jump(page, {}, 0); }

  void setLoadedHandler(std::function<void(int)> handler) override { loaded_ = std::move(handler); }
  void setPageChangedHandler(std::function<void(int)> handler) override { pageChanged_ = std::move(handler); }
  void setPageRenderedHandler(std::function<void()> handler) override { rendered_ = std::move(handler); }

 private:
  QPdfDocument* document_;
  QBuffer* buffer_ = nullptr;
  std::function<void(int)> loaded_;
  std::function<void(int)> pageChanged_;
  std::function<void()> rendered_;
};

}  // namespace platform::pdf
