#pragma once

// The readers every model uses to take values out of decoded JSON, in three styles:
//  - strict (`require*`, `optional*`, lists): a value of the wrong type throws JsonTypeError;
//  - tolerant (`asInt`, `asDouble`, `asBool`, `asString`, `asStringList`, `ifInt`, `ifBool`):
//    never throw, a value that does not fit gives std::nullopt;
//  - loose (`looseInt`, `looseText`, `looseStringList`): never throw, always give something usable.
//
// Integers and reals stay apart: 5 is an integer, 5.0 a real. An integer literal beyond the
// signed 64-bit range is treated as a real (that is what it can only be represented as).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace json_read {

// Any failure to read a model from JSON.
class ModelParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required key is missing or a value has the wrong type.
class JsonTypeError : public ModelParseError {
 public:
  using ModelParseError::ModelParseError;
};

// A value has the right type but cannot be used (a date text that does not parse, a number
// out of the allowed range, a text that is not JSON).
class JsonFormatError : public ModelParseError {
 public:
  using ModelParseError::ModelParseError;
};

// How deeply arrays and objects may nest in JSON that the application reads. Everything the
// service and the application's own files hold stays far below it; the limit is there because
// copying, writing out and masking a value recurse once per level, and a value nested tens of
// thousands of levels deep (a few dozen kilobytes of brackets) would overflow the stack.
inline constexpr size_t kMaxDepth = 128;

// The byte offset at which `text` opens its (maxDepth + 1)-th nested array or object, or npos
// when it never nests that deeply. Brackets inside strings do not count.
size_t tooDeepAt(std::string_view text, size_t maxDepth = kMaxDepth);

// Json::parse for text from outside: text nested deeper than kMaxDepth fails as invalid JSON
// (Json::parse_error, or a discarded value without exceptions) before anything is built from it.
Json parse(std::string_view text, bool allowExceptions = true);

// "int", "double", "String", "bool", "List", "Map" or "Null": the type names of log lines.
std::string typeName(const Json& v);

// Compact JSON text that never throws (invalid UTF-8 is replaced); for stored and sent forms.
std::string dumpText(const Json& v);
// Whether a key names a credential: it contains "token", "code", "secret", "password" or "key"
// in any case.
bool isSecretKey(std::string_view key);
// A copy for log lines: the value of every secret key that is not null replaced by "***", and
// whatever lies deeper than kMaxDepth replaced by "…", so that any value can be logged.
Json masked(const Json& v);
// JSON text for log lines: dumpText of masked(v).
std::string dumpForLog(const Json& v);
// A body of a request or an answer, or a value taken from one, for a log line: null as "null";
// anything else only when the logger logs bodies, as dumpForLog clipped by clipForLog (a text
// that is JSON is masked as the JSON it holds); else a placeholder that says it was left out.
std::string bodyForLog(const Json& v);
// `text` cut to the logger's kMaxBodyChars at a character boundary, saying how long it was.
std::string clipForLog(std::string text);

// ---- texts for the screen ----
// The most characters of one text from outside that is kept for a screen (a name, a title, a
// message): more than any label, banner, row or dialog shows at any window width, and few
// enough that laying it out never holds the GUI thread. Models cut every text they show as
// they read it, so nothing longer is kept, stored or laid out anywhere.
inline constexpr size_t kMaxShownChars = 1000;
// `text` cut after `maxChars` characters (never inside one), ending in "…" when anything was
// left out. A cut text is cut again to itself.
std::string cutShown(std::string text, size_t maxChars = kMaxShownChars);
std::optional<std::string> cutShown(std::optional<std::string> text, size_t maxChars = kMaxShownChars);
std::vector<std::string> cutShown(std::vector<std::string> texts, size_t maxChars = kMaxShownChars);
std::optional<std::vector<std::string>> cutShown(std::optional<std::vector<std::string>> texts,
                                                 size_t maxChars = kMaxShownChars);

// The most bytes of an address from outside that is kept (a picture's, the tester's avatar):
// beyond any address the service hands out, and few enough that storing, comparing and
// fetching it never holds the GUI thread.
inline constexpr size_t kMaxAddressBytes = 2048;
// `address` when it is at most kMaxAddressBytes long; else nullopt, as an address cut short
// leads somewhere else.
std::optional<std::string> boundedAddress(std::optional<std::string> address);

// The value under `key` of an object, or nullptr when `obj` is not an object or lacks it.
const Json* field(const Json& obj, std::string_view key);
// Missing or JSON null.
inline bool isAbsent(const Json* v) { return v == nullptr || v->is_null(); }

bool isInt(const Json& v);   // an integer within int64
bool isReal(const Json& v);  // a real, or an integer literal beyond int64
bool isNumber(const Json& v);
double toDouble(const Json& v);  // for a number

// Conversions of reals to integers with a defined result for every input: NaN gives 0,
// values beyond the int64 range give its nearest end.
int64_t truncateToInt64(double d);
int64_t roundHalfAwayToInt64(double d);

// Throws JsonTypeError unless `v` is an object; `what` names the model in the message.
void requireObject(const Json& v, std::string_view what);

// A value for toJson: the optional's value, or JSON null.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// ---- strict ----
int64_t requireInt(const Json& obj, std::string_view key);
std::optional<int64_t> optionalInt(const Json& obj, std::string_view key);
// Any number; a real is truncated toward zero.
int64_t requireTruncatedInt(const Json& obj, std::string_view key);
std::optional<int64_t> optionalTruncatedInt(const Json& obj, std::string_view key);
std::optional<double> optionalDouble(const Json& obj, std::string_view key);  // any number
std::string requireString(const Json& obj, std::string_view key);
std::optional<std::string> optionalString(const Json& obj, std::string_view key);
// Missing or null give "".
std::string stringOrEmpty(const Json& obj, std::string_view key);
bool requireBool(const Json& obj, std::string_view key);
std::optional<bool> optionalBool(const Json& obj, std::string_view key);
// A present, non-null value that must be an object; nullptr when missing or null.
const Json* optionalObject(const Json& obj, std::string_view key);
const Json& requireObjectField(const Json& obj, std::string_view key);

// A list whose every element must be text / an integer. Missing or null give [] unless
// `required`, which then throws.
std::vector<std::string> stringList(const Json& obj, std::string_view key, bool required = false);
std::vector<int64_t> intList(const Json& obj, std::string_view key, bool required = false);

// A list whose every element must be an object, each parsed by `parse`.
template <class T, class Parse>
std::vector<T> objectList(const Json& obj, std::string_view key, Parse parse, bool required = false) {
  const Json* v = field(obj, key);
  std::vector<T> out;
  if (isAbsent(v)) {
    if (required) throw JsonTypeError("\"" + std::string(key) + "\": expected List, got Null");
    return out;
  }
  if (!v->is_array()) throw JsonTypeError("\"" + std::string(key) + "\": expected List, got " + typeName(*v));
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_object()) throw JsonTypeError("\"" + std::string(key) + "\" element: expected Map, got " + typeName(e));
    out.push_back(parse(e));
  }
  return out;
}

// ---- tolerant (never throw) ----
// An integer itself; a text that is a whole decimal integer (white space around allowed);
// else nullopt (a real, even 5.0, is nullopt).
std::optional<int64_t> asInt(const Json* v);
// An integer converted; a real itself; a text parsed as a real; else nullopt.
std::optional<double> asDouble(const Json* v);
// A boolean itself; a text: true exactly when lower-cased it is "true"; else nullopt.
std::optional<bool> asBool(const Json* v);
// A text itself, else nullopt.
std::optional<std::string> asString(const Json* v);
// A list: its text elements in order; anything else nullopt.
std::optional<std::vector<std::string>> asStringList(const Json* v);
// The value only when it already has that type.
std::optional<int64_t> ifInt(const Json* v);
std::optional<bool> ifBool(const Json* v);

// Parses a whole decimal integer ("+12", " -3 "), nullopt otherwise or when out of range.
std::optional<int64_t> parseDecimalInt(std::string_view text);
// Parses a real ("2.5", "1e3", " -4 ", "NaN", "Infinity"), nullopt otherwise.
std::optional<double> parseReal(std::string_view text);

// ---- loose (never throw, always a value) ----
// null 0; integer itself; real rounded half away from zero; text parsed (0 on failure); else 0.
int64_t looseInt(const Json* v);
// The usual text form of a value: a text itself, 5 "5", 2.5 "2.5", true "true", lists and
// objects as JSON; null (or missing) gives nullopt.
std::optional<std::string> looseText(const Json* v);
// Not a list: []. A list: each element's text form (null as ""), empty texts dropped.
std::vector<std::string> looseStringList(const Json* v);

}  // namespace json_read
