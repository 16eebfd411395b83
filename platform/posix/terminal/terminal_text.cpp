// Text as the terminal shows it: characters of the locale's set measured in cells, the
// characters frames are drawn with, and lines wrapped to a width.

#include "terminal_io.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

// ---- Text as terminal cells ----

namespace {

// A glyph of its own, which begins at byte at of the text.
void AddGlyph(Glyph glyph, std::size_t at, Glyphs* glyphs, std::vector<std::size_t>* starts) {
  if (starts != nullptr) starts->push_back(at);
  glyphs->push_back(std::move(glyph));
}

// Takes the character at byte at of the text into glyphs: a control character, or a byte that
// begins no character of the set, as "?"; a combining mark joined to the glyph before it.
// Answers how many bytes it took.
std::size_t TakeCharacter(const std::string& text, std::size_t at, std::mbstate_t* state,
                          Glyphs* glyphs, std::vector<std::size_t>* starts) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    AddGlyph({byte < 0x20 || byte == 0x7F ? "?" : std::string(1, text[at]), 1}, at, glyphs, starts);
    return 1;
  }
  wchar_t wide = 0;
  const std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, state);
  if (length == 0 || length > text.size() - at) {  // also (size_t)-1 and -2
    *state = {};
    AddGlyph({"?", 1}, at, glyphs, starts);
    return 1;
  }
  const int width = std::iswcntrl(static_cast<wint_t>(wide)) ? -1 : wcwidth(wide);
  if (width == 0 && !glyphs->empty()) {
    glyphs->back().bytes.append(text, at, length);
  } else {
    AddGlyph(width > 0 ? Glyph{text.substr(at, length), width} : Glyph{"?", 1}, at, glyphs, starts);
  }
  return length;
}

}  // namespace

Glyphs ToGlyphs(const std::string& text, std::vector<std::size_t>* starts) {
  Glyphs glyphs;
  std::mbstate_t state = {};
  for (std::size_t i = 0; i < text.size();) i += TakeCharacter(text, i, &state, &glyphs, starts);
  return glyphs;
}

int WidthOf(const Glyphs& glyphs) {
  int width = 0;
  for (const Glyph& glyph : glyphs) width += glyph.width;
  return width;
}

namespace {

// One line-drawing character in the locale's character set: false when the set has no such
// character (ASCII, Latin-1) or shows it two columns wide, which would break every frame's
// alignment. wchar_t holds the Unicode code point in every glibc locale (__STDC_ISO_10646__).
bool LineGlyph(wchar_t code, Glyph* glyph) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state = {};
  const std::size_t length = std::wcrtomb(bytes, code, &state);
  if (length == static_cast<std::size_t>(-1) || length == 0 || wcwidth(code) != 1) return false;
  *glyph = {std::string(bytes, length), 1};
  return true;
}

FrameGlyphs ChooseFrame() {
  const FrameGlyphs ascii = {{"+", 1}, {"+", 1}, {"+", 1}, {"+", 1}, {"-", 1}, {"|", 1}};
  FrameGlyphs lines = ascii;
  const bool all =
      LineGlyph(L'\u250C', &lines.top_left) && LineGlyph(L'\u2510', &lines.top_right) &&
      LineGlyph(L'\u2514', &lines.bottom_left) && LineGlyph(L'\u2518', &lines.bottom_right) &&
      LineGlyph(L'\u2500', &lines.horizontal) && LineGlyph(L'\u2502', &lines.vertical);
  return all ? lines : ascii;
}

}  // namespace

const FrameGlyphs& FrameCharacters() {
  static const FrameGlyphs frame = ChooseFrame();
  return frame;
}

std::vector<Glyphs> Wrap(const Glyphs& glyphs, int width, bool at_blanks) {
  std::vector<Glyphs> lines(1);
  int used = 0;
  for (const Glyph& glyph : glyphs) {
    if (used + glyph.width > width && !lines.back().empty()) {
      if (at_blanks && glyph.bytes == " ") continue;  // the break takes the blank's place
      Glyphs carried;
      Glyphs& line = lines.back();
      std::size_t blank = line.size();
      while (at_blanks && blank > 0 && line[blank - 1].bytes != " ") --blank;
      if (at_blanks && blank > 0) {
        carried.assign(line.begin() + static_cast<long>(blank), line.end());
        line.resize(blank - 1);
      }
      lines.push_back(carried);
      used = WidthOf(carried);
    }
    lines.back().push_back(glyph);
    used += glyph.width;
  }
  return lines;
}
