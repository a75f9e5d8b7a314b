/*
 * Writes and reads JSON on top of nlohmann::json. The writers dump whole values or append one
 * string literal to the caller's buffer, and the reader turns parse exceptions into an Expected
 * error. Ill-formed UTF-8 is replaced on writing, except in append_json_string, which copies such
 * bytes as they are and relies on append_json_text to repair them first.
 */
#include "support/json.hpp"

#include <set>
#include <stdexcept>
#include <vector>

#include "support/utf8.hpp"

namespace corvel {

// By default dump throws on ill-formed UTF-8; the replace handler writes U+FFFD instead.
std::string compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string indented(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Copies unescaped stretches in one go: for `a"b` the quote at index 1 flushes `a`, sets run to 2
// and adds its escape, and the append after the loop brings `b`.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and get escaped as a control
    // character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json_text(std::string& out, std::string_view text) {
  // Valid text, the usual case, is written without making a repaired copy.
  if (is_valid_utf8(text))
    append_json_string(out, text);
  else
    append_json_string(out, lossy_utf8(text));
}

std::string json_text(std::string_view text) {
  std::string out;
  append_json_text(out, text);
  return out;
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // Read as unsigned so that values above the int64_t maximum print correctly.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Expected<Json> parse_json_strict(std::string_view text) {
  struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // One set of keys per object still open, innermost last, so `{"a":1,"b":{"a":2}}` passes: the
  // two `a` keys land in different sets.
  std::vector<std::set<std::string>> open_objects;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey("duplicate field `" + parsed.get<std::string>() + "`");
        break;
      default: break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DuplicateKey& e) {
    return fail(e.what());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace corvel
