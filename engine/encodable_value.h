#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;

// One value of the channel codec. int32 and int64 stay distinct kinds: a peer that sends a small
// integer sends int32, and readers decide how tolerant to be.
using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Without this a string literal would pick the bool alternative.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(*this);
  }
  template <typename T>
  T& as() {
    return std::get<T>(*this);
  }
  // Pointer to the value when it holds T, else nullptr.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }

  // A map entry, or nullptr when this is not a map or has no such key.
  const EncodableValue* find(const std::string& key) const;

  bool operator==(const EncodableValue& other) const {
    return static_cast<const EncodableVariant&>(*this) == static_cast<const EncodableVariant&>(other);
  }
  bool operator!=(const EncodableValue& other) const { return !(*this == other); }
};

// Readable rendering for logs and test failures; byte lists show only their size.
std::string debugString(const EncodableValue& value);

}  // namespace engine
