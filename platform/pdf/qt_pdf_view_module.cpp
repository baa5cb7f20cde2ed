// The PDF module (data/libvorla_pdf.so): Qt PDF and its renderer load only when the first
// document is shown.

#include "platform/pdf/qt_pdf_view.h"

extern "C" __attribute__((visibility("default"))) platform::pdf::PdfView* vorla_pdf_create_view(QWidget* parent) {
  return new platform::pdf::QtPdfView(parent);
}
