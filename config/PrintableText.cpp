/*
 * Escapes text for a terminal in one pass. ASCII bytes are copied unless they are C0 controls or
 * DEL. Each other byte starts a check for a well-formed UTF-8 sequence, which is copied whole
 * unless it encodes a C1 control. A byte that fails is escaped alone, and the scan resumes at the
 * next byte. printable and printableLines share this walk and differ only in whether line feeds
 * stay.
 */
#include "config/PrintableText.h"

namespace covergrid {

namespace {

void escape(std::string& out, unsigned char byte) {
  const char* const hex = "0123456789abcdef";
  // The high nibble comes first, then the low one, so the byte 0x1B becomes the four characters
  // \x1b.
  const char escaped[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
  out.append(escaped, 4);
}

// Length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;        // no overlong forms
    if (lead == 0xED) high = 0x9F;       // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;       // nothing above U+10FFFF
  }
  // A sequence cut off by the end of the text counts as malformed. Only its lead byte is escaped,
  // and the bytes after it are examined again.
  if (length == 0 || i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return length;
}

std::string escaped(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && !(keepLineFeeds && byte == '\n')) || byte == 0x7F) escape(out, byte);
      else out += text[i];
      ++i;
      continue;
    }
    const std::size_t length = sequenceLength(text, i);
    // C2 80 to C2 9F encode the C1 controls, which terminals obey as well.
    const bool control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // A malformed lead escapes only one byte, so a valid sequence that starts at the next byte is
    // still kept. A C1 control escapes both of its bytes, so no continuation byte is left to be
    // judged alone.
    if (length == 0 || control) {
      const std::size_t bytes = control ? 2 : 1;
      for (std::size_t k = 0; k < bytes; ++k) escape(out, static_cast<unsigned char>(text[i + k]));
      i += bytes;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, false); }

std::string printableLines(std::string_view text) { return escaped(text, true); }

}  // namespace covergrid
