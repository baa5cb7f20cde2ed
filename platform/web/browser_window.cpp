#include "platform/web/browser_window.h"

#include "platform/modules/module_loader.h"

namespace platform::web {

std::unique_ptr<BrowserWindow> CreateBrowserWindow(std::string* error) {
  using Create = BrowserWindow* (*)();
  auto create = reinterpret_cast<Create>(modules::entryPoint("web", "vorla_web_create_browser_window", error));
  return create ? std::unique_ptr<BrowserWindow>(create()) : nullptr;
}

}  // namespace platform::web
