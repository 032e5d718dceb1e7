// A 5 x 7 pixel font of printable ASCII, built in, for the labels the sheet
// draws under its pictures: no font file or library to find at run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace tdb {

inline constexpr int32_t glyphWidth = 5;
inline constexpr int32_t glyphHeight = 7;
inline constexpr int32_t glyphAdvance = glyphWidth + 1;  // a column between glyphs
inline constexpr int32_t textLineHeight = glyphHeight + 2;

// Where text is drawn: tight RGB rows, top-down.
struct RgbCanvas {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

struct Rgb {
  uint8_t r, g, b;
};

// Draws one line of `text` (UTF-8) with its top left corner at (x, y), in at
// most `maxWidth` pixels: a longer text ends in "~" where it is cut. A
// character outside printable ASCII is drawn as a hollow box. Pixels outside
// the canvas are left alone.
void drawText(RgbCanvas canvas, int32_t x, int32_t y, std::string_view text, int32_t maxWidth, Rgb colour);

// Whether the font has a glyph for every character of `text` (UTF-8).
bool drawsWhole(std::string_view text);

}  // namespace tdb
