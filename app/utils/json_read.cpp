/*
 * Reads typed values out of decoded JSON and prepares text for logs and the screen. Text from
 * outside passes a depth scan before the nlohmann parser sees it. The strict readers look a key up
 * with field, treat a missing key and null alike, then check the type and throw an error that
 * names the key. The tolerant and loose readers take a pointer such as field returns and fall back
 * to nullopt or a default. Both groups share one integer test and one set of number conversions.
 * Nothing is kept between calls.
 */
#include "app/utils/json_read.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "app/utils/logger.h"

namespace json_read {

namespace {

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// Does not return, so a reader can use the value right after its check. The message gives the type
// found, not the value: "id": expected int, got String.
[[noreturn]] void wrongType(std::string_view key, const char* expected, const Json& got) {
  throw JsonTypeError(quoted(key) + ": expected " + expected + ", got " + typeName(got));
}

// Says "got Null" both for a key that is not there and for one that holds null. Being noreturn, it
// also guards the dereference that follows the isAbsent check in its callers.
[[noreturn]] void missing(std::string_view key, const char* expected) {
  throw JsonTypeError(quoted(key) + ": expected " + expected + ", got Null");
}

// The result is a view into the caller's text and must not outlive it. A text of blanks alone
// gives an empty view, which both number parsers refuse.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string typeName(const Json& v) {
  if (v.is_null()) return "Null";
  if (v.is_boolean()) return "bool";
  // Tested before the general number case, so an unsigned literal above the int64 range falls
  // through to "double".
  if (isInt(v)) return "int";
  if (v.is_number()) return "double";
  if (v.is_string()) return "String";
  if (v.is_array()) return "List";
  if (v.is_object()) return "Map";
  return "binary";
}

std::string dumpText(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Matches inside words, so "accessToken" and "postcode" both count. The cast to unsigned char
// matters because tolower is undefined for negative char values.
bool isSecretKey(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"token", "code", "secret", "password", "key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

namespace {

// The outermost container has depth 0, so 128 nested levels are copied and a container inside the
// last one becomes "…". The cap bounds the recursion for values that were built in memory and did
// not go through parse.
Json maskedAt(const Json& v, size_t depth) {
  if (!v.is_structured()) return v;
  if (depth >= kMaxDepth) return "…";
  if (v.is_object()) {
    Json out = Json::object();
    // A secret value is replaced whole, without descending, so a list or object under such a key
    // shows nothing of its contents. Null stays visible, which tells an unset credential from a
    // hidden one.
    for (auto it = v.begin(); it != v.end(); ++it)
      out[it.key()] = isSecretKey(it.key()) && !it->is_null() ? Json("***") : maskedAt(*it, depth + 1);
    return out;
  }
  Json out = Json::array();
  for (const Json& e : v) out.push_back(maskedAt(e, depth + 1));
  return out;
}

}  // namespace

Json masked(const Json& v) { return maskedAt(v, 0); }

// One flat pass without recursion, so the scan itself cannot exhaust the stack. It only counts: a
// mismatched pair such as "[}" is left for the real parser to refuse. With maxDepth 2, "[[["
// reaches depth 3 at offset 2 and returns 2.
size_t tooDeepAt(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a depth above 0 keeps a stray closing bracket from wrapping the unsigned
      // counter round to a huge value.
      --depth;
    }
  }
  return std::string_view::npos;
}

Json parse(std::string_view text, bool allowExceptions) {
  const size_t deep = tooDeepAt(text);
  if (deep == std::string_view::npos) return Json::parse(text, nullptr, allowExceptions);
  if (!allowExceptions) return Json(Json::value_t::discarded);
  // Byte positions in nlohmann's parse errors count from 1, hence deep + 1. The id 101 is the
  // library's own for a syntax error, so a handler for parse_error covers this case too.
  throw Json::parse_error::create(101, deep + 1, "nested deeper than " + std::to_string(kMaxDepth) + " levels",
                                  nullptr);
}

std::string dumpForLog(const Json& v) { return dumpText(masked(v)); }

std::string bodyForLog(const Json& v) {
  if (v.is_null()) return "null";
  if (!common_utils::logger().logsBodies()) return "(left out; VORLA_LOG_BODIES=1 logs it)";
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    // Text that is not JSON comes back discarded, and a scalar such as "5" is not structured
    // either; both are then logged as the plain text.
    const Json inner = parse(text, /*allowExceptions=*/false);
    return clipForLog(inner.is_structured() ? dumpForLog(inner) : text);
  }
  return clipForLog(dumpForLog(v));
}

std::string clipForLog(std::string text) {
  const size_t limit = common_utils::Logger::kMaxBodyChars;
  if (text.size() <= limit) return text;
  // Taken before the resize, as the closing note reports the full length.
  const size_t whole = text.size();
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character starts at
  // offset 1999, text[2000] is such a byte, so the cut moves back to 1999 and drops the character
  // whole.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  text.resize(cut);
  return text + "… (" + std::to_string(whole) + " bytes in all)";
}

std::string cutShown(std::string text, size_t maxChars) {
  if (text.size() <= maxChars) return text;  // no more bytes than characters allowed
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Reached at the first byte of each character, with chars holding how many came before it.
    // With maxChars 3, "abcdef" stops at the d and gives "abc…"; cutting that again stops at the
    // "…" and puts it back.
    if (chars++ == maxChars) {
      text.resize(i);
      return text + "\u2026";
    }
  }
  return text;
}

std::optional<std::string> cutShown(std::optional<std::string> text, size_t maxChars) {
  if (text) *text = cutShown(std::move(*text), maxChars);
  return text;
}

// The limit applies to each text by itself; the number of texts is not limited.
std::vector<std::string> cutShown(std::vector<std::string> texts, size_t maxChars) {
  for (std::string& text : texts) text = cutShown(std::move(text), maxChars);
  return texts;
}

std::optional<std::vector<std::string>> cutShown(std::optional<std::vector<std::string>> texts, size_t maxChars) {
  if (texts) *texts = cutShown(std::move(*texts), maxChars);
  return texts;
}

// Counts bytes, not characters: 2048 pass, 2049 give nullopt. The caller cannot tell a refused
// address from one that was absent.
std::optional<std::string> boundedAddress(std::optional<std::string> address) {
  if (address && address->size() > kMaxAddressBytes) return std::nullopt;
  return address;
}

// The pointer leads into obj and is good only while obj lives unchanged: ordered_json keeps its
// members in a vector, so adding a key can move them.
const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// is_number_integer is also true for unsigned values, the form the parser gives to literals
// without a minus sign. Those need the range check: 9223372036854775807 is an integer here,
// 9223372036854775808 is not.
bool isInt(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() && v.get<uint64_t>() <= kInt64Max;
}

bool isReal(const Json& v) { return v.is_number() && !isInt(v); }
bool isNumber(const Json& v) { return v.is_number(); }

// Unsigned is tested first because the signed test accepts it too, and reading 2^63 as int64_t
// would turn it negative.
double toDouble(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return v.get<double>();
}

int64_t truncateToInt64(double d) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for a
  // value that does not fit.
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Strictly less, as -2^63 is itself a valid int64 and may go on to the cast.
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Clamping is left to
// truncateToInt64.
int64_t roundHalfAwayToInt64(double d) {
  if (std::isnan(d)) return 0;
  return truncateToInt64(std::round(d));
}

void requireObject(const Json& v, std::string_view what) {
  if (!v.is_object()) throw JsonTypeError(std::string(what) + ": expected Map, got " + typeName(v));
}

// A real is refused even when it is whole: 5.0 throws, because isInt goes by how the number is
// stored.
int64_t requireInt(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) missing(key, "int");
  if (!isInt(*v)) wrongType(key, "int", *v);
  return v->get<int64_t>();
}

std::optional<int64_t> optionalInt(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) return std::nullopt;
  if (!isInt(*v)) wrongType(key, "int", *v);
  return v->get<int64_t>();
}

int64_t requireTruncatedInt(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) missing(key, "num");
  if (!v->is_number()) wrongType(key, "num", *v);
  // Integers bypass double, which is exact only up to 2^53: 9007199254740993 would come back as
  // 9007199254740992. A real loses its fraction, so -2.7 gives -2.
  return isInt(*v) ? v->get<int64_t>() : truncateToInt64(toDouble(*v));
}

std::optional<int64_t> optionalTruncatedInt(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) return std::nullopt;
  return requireTruncatedInt(obj, key);
}

std::optional<double> optionalDouble(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) return std::nullopt;
  if (!v->is_number()) wrongType(key, "num", *v);
  return toDouble(*v);
}

std::string requireString(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) missing(key, "String");
  if (!v->is_string()) wrongType(key, "String", *v);
  return v->get<std::string>();
}

std::optional<std::string> optionalString(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) return std::nullopt;
  if (!v->is_string()) wrongType(key, "String", *v);
  return v->get<std::string>();
}

// Only a missing key or null becomes empty; a value of another type still throws.
std::string stringOrEmpty(const Json& obj, std::string_view key) {
  return optionalString(obj, key).value_or(std::string());
}

bool requireBool(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) missing(key, "bool");
  if (!v->is_boolean()) wrongType(key, "bool", *v);
  return v->get<bool>();
}

std::optional<bool> optionalBool(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "bool", *v);
  return v->get<bool>();
}

const Json* optionalObject(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) return nullptr;
  if (!v->is_object()) wrongType(key, "Map", *v);
  return v;
}

// The reference points into obj, so it dangles if obj was a temporary.
const Json& requireObjectField(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) missing(key, "Map");
  if (!v->is_object()) wrongType(key, "Map", *v);
  return *v;
}

namespace {
// Gives nullptr only for an absent list that is not required, which both list readers turn into an
// empty result.
const Json* listField(const Json& obj, std::string_view key, bool required) {
  const Json* v = field(obj, key);
  if (isAbsent(v)) {
    if (required) missing(key, "List");
    return nullptr;
  }
  if (!v->is_array()) wrongType(key, "List", *v);
  return v;
}
}  // namespace

std::vector<std::string> stringList(const Json& obj, std::string_view key, bool required) {
  std::vector<std::string> out;
  const Json* v = listField(obj, key, required);
  if (!v) return out;
  for (const Json& e : *v) {
    // One bad element fails the whole list, whereas asStringList skips it.
    if (!e.is_string()) throw JsonTypeError(quoted(key) + " element: expected String, got " + typeName(e));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<int64_t> intList(const Json& obj, std::string_view key, bool required) {
  std::vector<int64_t> out;
  const Json* v = listField(obj, key, required);
  if (!v) return out;
  for (const Json& e : *v) {
    if (!isInt(e)) throw JsonTypeError(quoted(key) + " element: expected int, got " + typeName(e));
    out.push_back(e.get<int64_t>());
  }
  return out;
}

std::optional<int64_t> parseDecimalInt(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars accepts a leading minus but no plus, so the plus is removed by hand. Without this
    // test "+-3" would then be read as -3.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // The pointer must have reached the end, which refuses "12a" and "5.0". Overflow arrives as an
  // error code.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> parseReal(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (s.empty()) return std::nullopt;
  // Only plain decimal forms: from_chars would also take "inf", "nan" and other spellings.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  }
  // The sign was already taken off above, so another one means a text like "+-4", which from_chars
  // would otherwise accept.
  if (s.front() == '+' || s.front() == '-') return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Refuses leftovers: in "1e" the number ends after the 1, and in "1.2.3" after 1.2.
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow becomes infinity and underflow zero, as a double parser would give.
    bool big = false;
    auto epos = s.find_first_of("eE");
    if (epos != std::string_view::npos && epos + 1 < s.size() && s[epos + 1] != '-') big = true;
    if (epos == std::string_view::npos) big = true;
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign goes back on last, so it also reaches infinity: "-1e999" gives minus infinity.
  return negative ? -value : value;
}

std::optional<int64_t> asInt(const Json* v) {
  if (!v) return std::nullopt;
  if (isInt(*v)) return v->get<int64_t>();
  if (v->is_string()) return parseDecimalInt(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> asDouble(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return toDouble(*v);
  // The text "NaN" yields a NaN, so a result that is present need not be a finite number.
  if (v->is_string()) return parseReal(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<bool> asBool(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) {
    std::string s = v->get<std::string>();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "true";
  }
  return std::nullopt;
}

std::optional<std::string> asString(const Json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::vector<std::string>> asStringList(const Json* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Unlike asInt, the text "5" gives nullopt here.
std::optional<int64_t> ifInt(const Json* v) {
  if (v && isInt(*v)) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<bool> ifBool(const Json* v) {
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

// An integer literal beyond int64 takes the rounding path and is clamped to the nearest end. The
// text "2.5" gives 0, not 3, since texts must be whole integers.
int64_t looseInt(const Json* v) {
  if (isAbsent(v)) return 0;
  if (isInt(*v)) return v->get<int64_t>();
  if (v->is_number()) return roundHalfAwayToInt64(toDouble(*v));
  if (v->is_string()) return parseDecimalInt(v->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::optional<std::string> looseText(const Json* v) {
  if (isAbsent(v)) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return dumpText(*v);
}

// Example: [null, "", 5, "a"] gives "5" and "a", so positions in the result need not match those
// in the list.
std::vector<std::string> looseStringList(const Json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v) {
    std::string s = looseText(&e).value_or(std::string());
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace json_read
