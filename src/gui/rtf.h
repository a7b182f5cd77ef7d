// Rich text: our subset of RTF read into runs of styled characters and
// written back. Fonts, colours, bold, italic, underline, strike-through,
// size, paragraphs, line breaks and tabs are kept; \uN and \'hh give
// characters; every other destination (pictures, objects, style sheets,
// document information, \*-groups) is skipped. No workspace, no toolkit:
// the RichEdit object, the clipboard and the GTK text view share it.
//
// The reader takes any bytes: groups nest at most kMaxDepth deep (deeper
// ones are skipped whole), control words and numbers are cut at fixed
// lengths, and tables are bounded, so its time and memory are linear in
// the input.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui::rtf {

constexpr int kMaxDepth = 100;
constexpr size_t kMaxFonts = 1000, kMaxColours = 1000;

struct Style {
  bool bold = false, italic = false, underline = false, strike = false;
  int font = 0;          // index into Doc::fonts
  int half_points = 24;  // size (12 points)
  int colour = 0;        // index into Doc::colours; 0 the default colour
  bool operator==(const Style&) const = default;
};

struct Run {
  Style style;
  std::u32string text;  // paragraphs end in U'\n', tabs are U'\t'
};

// A colour table entry without components: the default colour.
constexpr uint32_t kAuto = 0xFFFFFFFF;

struct Doc {
  std::vector<std::u32string> fonts;  // names; empty: one default font
  std::vector<uint32_t> colours;      // 0xRRGGBB or kAuto, as the table lists them
  std::vector<Run> runs;
  std::u32string plain() const;
};

// Read RTF bytes; a text that does not start with "{\rtf" is plain text
// (its bytes as characters, line ends as paragraph ends).
Doc read(const std::string& bytes);
// Write the document as RTF (7-bit bytes).
std::string write(const Doc& d);
// A document of plain text in the default style.
Doc from_plain(const std::u32string& text);

}  // namespace tv::gui::rtf
