// A contact sheet: every page scaled into a square cell of a grid, on a light
// background, with lines of label text under each cell, as one RGB picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "pngwriter.h"

namespace tdb {

// Bounds that keep a sheet's canvas within a sane size.
inline constexpr int32_t maxSheetColumns = 64;
inline constexpr int32_t maxSheetCell = 1024;
inline constexpr uint64_t maxSheetBytes = 256ull * 1024ull * 1024ull;
inline constexpr int32_t maxSheetLabelLines = 4;

class ContactSheet {
 public:
  // `cells` tiles of `cellSize` pixels, `columns` to a row, each with room
  // for `labelLines` lines of text under it. Call valid() after.
  ContactSheet(int32_t cells, int32_t columns, int32_t cellSize, int32_t labelLines = 0);

  bool valid() const { return !pixels_.empty(); }

  // The bytes of the canvas such a sheet would have, 0 when it would not be
  // valid: known without making it.
  static uint64_t canvasBytes(int32_t cells, int32_t columns, int32_t cellSize, int32_t labelLines);

  // Scales the picture into cell `index` (from 0), keeping its proportions;
  // grey is spread to RGB and alpha is laid over the background.
  void place(int32_t index, Picture& picture);

  // Writes the lines under cell `index`, each cut to the cell's width; lines
  // beyond the room the sheet was made with are dropped. A damaged page's
  // lines are red and its square is framed in red.
  void label(int32_t index, const std::vector<std::string>& lines, bool damaged = false);

  ImageView view() const;

 private:
  struct Geometry {
    int32_t columns = 0;
    int32_t cellHeight = 0;
    int32_t width = 0;  // 0: no valid sheet
    int32_t height = 0;
  };
  static Geometry geometryOf(int32_t cells, int32_t columns, int32_t cellSize, int32_t labelLines);

  // The damage frame round the square whose top left is (left, square).
  void drawFrame(int32_t left, int32_t square);
  uint8_t* pixel(int32_t x, int32_t y) { return &pixels_[(static_cast<size_t>(y) * width_ + x) * 3]; }

  int32_t columns_ = 0;
  int32_t cellSize_ = 0;
  int32_t labelLines_ = 0;
  int32_t cellHeight_ = 0;  // the picture's square and its label band
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<char> framed_;  // per cell: framed as damaged
};

}  // namespace tdb
