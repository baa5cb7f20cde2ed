#pragma once

// A long text from the service that every copy of a screen's state holds (a playtest's
// instructions may be megabytes): copies share its bytes, which are never changed, so copying
// a state or comparing it with the state before costs nothing however long the text is.

#include <memory>
#include <string>

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : empty(); }
  operator const std::string&() const { return str(); }
  // Equal texts are equal whether or not they share their bytes; shared ones are not read.
  bool operator==(const SharedText& other) const { return text_ == other.text_ || str() == other.str(); }
  bool operator==(const std::string& other) const { return str() == other; }
  bool operator==(const char* other) const { return str() == other; }

 private:
  static const std::string& empty() {
    static const std::string none;
    return none;
  }
  std::shared_ptr<const std::string> text_;
};
