#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"

namespace corvel {

using Json = nlohmann::json;                // what readers take: any key order
using OrderedJson = nlohmann::ordered_json; // what writers make: keys in record order

/// Compact form: no white space. Used for command results and event payloads.
std::string compact(const OrderedJson& value);
/// Indented form: two spaces per level, one member per line. Used for the store file.
std::string indented(const OrderedJson& value);

/// Appends a JSON string literal, escaped as the compact writer escapes it.
void append_json_string(std::string& out, std::string_view text);

/// Appends text as a JSON string literal; bytes that are not UTF-8 become U+FFFD, as the page
/// would show them, so that what is sent is always valid JSON.
void append_json_text(std::string& out, std::string_view text);
/// The same, as a string of its own.
std::string json_text(std::string_view text);

/// How a JSON value is described in a type-mismatch message, e.g. `string "12"`.
std::string describe_json(const Json& value);

/// Parses text as exactly one JSON value followed only by white space. Rejects any object
/// that holds the same key twice.
Expected<Json> parse_json_strict(std::string_view text);

}  // namespace corvel
