/*
 * Checks, repairs and trims text that may not be well-formed UTF-8. sequence_length is the shared
 * step: validation stops at its first 0, while lossy_utf8 and trim_unicode_space move on by `bad`
 * and continue. The trim functions return views into the caller's bytes, so those must outlive the
 * result.
 */
#include "support/utf8.hpp"

#include <cstdint>

namespace corvel {
namespace {

// Length of the well-formed sequence starting at i, or 0 with `bad` set to the length of the
// maximal ill-formed subpart to replace.
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  // Only the second byte's range is ever narrowed: E0 and F0 raise the lower bound to shut out
  // overlongs, ED stops short of the surrogates, and F4 stops at U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 80 to C1 and F5 to FF can't start a sequence, so the byte is replaced alone.
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const uint8_t b = byte(i + k);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The byte that doesn't fit is left out, as it may start a character itself: for E2 82 78,
      // `bad` is 2 and 78 is read next as "x".
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Needs a nonzero `len` from sequence_length, as nothing is checked here. E2 82 AC gives 0x2000 |
// 0x80 | 0x2C, which is U+20AC.
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs dominate log output; skip them eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t word;
      __builtin_memcpy(&word, s.data() + i, 8);
      // A set top bit means one of the eight bytes isn't ASCII. The code below then steps over one
      // character before the fast loop is tried again.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    size_t bad = 0;
    const size_t len = sequence_length(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the output can outgrow the
  // input.
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    const size_t len = sequence_length(s, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  // Walk forward over leading spaces.
  size_t start = 0;
  while (start < s.size()) {
    size_t bad = 0;
    const size_t len = sequence_length(s, start, bad);
    if (len == 0 || !is_unicode_space(decode_at(s, start, len))) break;
    start += len;
  }
  // Find the end of the last non-space character scanning forward (UTF-8 can't be walked
  // backwards safely when it may be ill-formed).
  size_t end = start, i = start;
  while (i < s.size()) {
    size_t bad = 0;
    const size_t len = sequence_length(s, i, bad);
    // Ill-formed bytes count as text, so they are kept and move the end forward.
    if (len == 0) {
      i += bad;
      end = i;
      continue;
    }
    if (!is_unicode_space(decode_at(s, i, len))) end = i + len;
    i += len;
  }
  // When the text is all space, `start` and `end` both equal the size and the view is empty.
  return s.substr(start, end - start);
}

std::string_view trim_ascii_space(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t a = 0, b = s.size();
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace corvel
