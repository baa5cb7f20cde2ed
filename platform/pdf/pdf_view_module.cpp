// The PDF module (data/libvorla_pdf.so): the document viewer, loaded when the first document is
// shown. The document itself is opened by data/vorla_pdf_render, in a process of its own.

#include "platform/pdf/child_pdf_view.h"

extern "C" __attribute__((visibility("default"))) platform::pdf::PdfView* vorla_pdf_create_view(QWidget* parent) {
  return new platform::pdf::ChildPdfView(parent);
}
