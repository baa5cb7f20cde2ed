/*
 * Looks up map entries in a codec value and renders whole values as text. The rendering visits the
 * variant and calls itself for the items of lists and maps, so nested values come out in one line.
 */
#include "engine/encodable_value.h"

#include <fmt/format.h>

namespace engine {

// A key stored with a null value still gives a pointer, to a value whose isNull is true; only a
// missing key or a non-map gives nullptr. The pointer refers into the map and lasts no longer than
// that entry.
const EncodableValue* EncodableValue::find(const std::string& key) const {
  const auto* map = getIf<EncodableMap>();
  if (!map) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

namespace {
// The values 1, 2, 3 become "[1, 2, 3]" and an empty vector becomes "[]".
template <typename T>
std::string joinNumbers(const std::vector<T>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + fmt::format("{}", values[i]);
  return out + "]";
}
}  // namespace

std::string debugString(const EncodableValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The text is not escaped, so a quote inside it appears as it is.
          return "\"" + v + "\"";
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          return fmt::format("<{} bytes>", v.size());
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          std::string out = "[";
          for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + debugString(v[i]);
          return out + "]";
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          std::string out = "{";
          bool first = true;
          // Entries come out in key order, since the map is sorted, which keeps the text the same
          // for equal maps.
          for (const auto& [k, item] : v) {
            out += (first ? "" : ", ") + ("\"" + k + "\": ") + debugString(item);
            first = false;
          }
          return out + "}";
        } else {
          // Only the int32, int64 and double vectors reach this branch; a new alternative that is
          // not a vector of numbers needs a branch of its own.
          return joinNumbers(v);
        }
      },
      static_cast<const EncodableVariant&>(value));
}

}  // namespace engine
