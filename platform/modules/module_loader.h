#pragma once

// The heavy parts of the product (the web view, the PDF viewer, the video player, the speech
// recogniser, the media file reader) live in shared modules beside the application library, data/libvorla_<name>.so,
// each loaded the first time it is used, so none of them (nor the libraries they link) is
// mapped while the first page comes up. A module exports plain C entry points that hand out
// objects behind the small interfaces of this layer.

#include <string>

namespace platform::modules {

// The entry point `symbol` of module `name` ("web", "pdf", "video", "speech", "media"), loading the
// module on first use. Null with `error` set (what is missing and where it was looked for)
// when the module or its entry cannot be had. Any thread.
void* entryPoint(const std::string& name, const char* symbol, std::string* error);

// Where modules are looked for: this folder when set, else "data" beside the running program
// and then "../data" (test programs run one level below the program's folder). Empty resets.
void setModuleFolder(const std::string& folder);

}  // namespace platform::modules
