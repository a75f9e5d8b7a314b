/*
 * Prepares the entry page for the bridge and decides whether an answer may be Brotli-encoded. The
 * script tag is built once and spliced into the HTML at a place found by a plain text search that
 * ignores ASCII case, not by an HTML parser. The header check walks the comma-separated codings
 * and their parameters without keeping any state between calls.
 */
#include "host/web/page_serving.hpp"

#include <algorithm>
#include <cctype>

#include "host/common/bridge_scripts.hpp"
#include "support/utf8.hpp"

namespace corvel::web {
namespace {

// Only the text is lowered, so the word must be given in lower case. The position must not lie
// past the end of the text, or the subtraction would wrap.
bool iequals_at(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

size_t ifind(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at)
    if (iequals_at(text, at, word)) return at;
  return std::string_view::npos;
}

}  // namespace

std::string_view bridge_script() {
  // Static, so the returned view stays valid after the call.
  static const std::string tag = "<script>\n" + std::string(host::web_bridge_script()) + "</script>\n";
  return tag;
}

std::string with_bridge_script(std::string_view html) {
  // In "<head></HEAD>" there is no script, so the tag goes in at 6, before the closing head; with
  // neither found it goes first.
  size_t at = ifind(html, "<script");
  if (at == std::string_view::npos) at = ifind(html, "</head");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + bridge_script().size());
  out.append(html.substr(0, at));
  out.append(bridge_script());
  out.append(html.substr(at));
  return out;
}

bool accepts_brotli(std::string_view accept_encoding) {
  // Kept apart from the wildcard so that an explicit "br" wins in either order: "br;q=0, *"
  // refuses, although "*" alone accepts.
  std::optional<bool> brotli;
  bool any = false;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);

    const size_t semi = item.find(';');
    std::string coding(trim_ascii_space(item.substr(0, semi)));
    std::transform(coding.begin(), coding.end(), coding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool allowed = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      while (!params.empty()) {
        const size_t next = params.find(';');
        const std::string_view param = trim_ascii_space(params.substr(0, next));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          // q=0, q=0.0, q=0.000 refuse; any other weight accepts.
          const std::string_view weight = param.substr(2);
          // "0.001" contains a 1 and accepts; "0.000" has nothing but zeros and the point and
          // refuses.
          allowed = weight.find_first_not_of("0.") != std::string_view::npos;
        }
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      }
    }
    if (coding == "br") brotli = allowed;
    else if (coding == "*") any = allowed;
  }
  // With neither "br" nor "*" named, as in an empty header, the answer is no.
  return brotli.value_or(any);
}

}  // namespace corvel::web
