/*
 * Looks up the viewer's factory by name at run time and calls it.
 */
#include "platform/pdf/pdf_view.h"

#include "platform/modules/module_loader.h"

namespace platform::pdf {

PdfView* createPdfView(QWidget* parent, std::string* error) {
  using Create = PdfView* (*)(QWidget*);
  // The cast is unchecked: `Create` must match the exported function's signature.
  auto create = reinterpret_cast<Create>(modules::entryPoint("pdf", "vorla_pdf_create_view", error));
  return create ? create(parent) : nullptr;
}

}  // namespace platform::pdf
