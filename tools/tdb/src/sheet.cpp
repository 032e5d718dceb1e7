#include "sheet.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitmapfont.h"

namespace tdb {
namespace {

constexpr int32_t gap = 8;
constexpr uint8_t background = 0xEE;
constexpr Rgb labelColour{0x20, 0x20, 0x20};
constexpr Rgb damageColour{0xC0, 0x00, 0x00};
constexpr int32_t damageFrame = 2;  // pixels of the frame round a damaged page's square
constexpr int32_t labelGap = 2;  // between a picture's square and its first line

int32_t labelBand(int32_t lines) { return lines > 0 ? labelGap + lines * textLineHeight : 0; }

}  // namespace

ContactSheet::Geometry ContactSheet::geometryOf(int32_t cells, int32_t columns, int32_t cellSize, int32_t labelLines) {
  if (cells <= 0 || columns <= 0 || columns > maxSheetColumns || cellSize <= 0 || cellSize > maxSheetCell ||
      labelLines < 0 || labelLines > maxSheetLabelLines) {
    return {};
  }
  Geometry geometry;
  geometry.columns = std::min(columns, cells);
  geometry.cellHeight = cellSize + labelBand(labelLines);
  const int64_t rows = (int64_t{cells} + geometry.columns - 1) / geometry.columns;
  const int64_t width = int64_t{geometry.columns} * (cellSize + gap) + gap;
  const int64_t height = rows * (geometry.cellHeight + gap) + gap;
  if (height > INT32_MAX || static_cast<uint64_t>(height) > maxSheetBytes / 3 / static_cast<uint64_t>(width)) return {};
  geometry.width = static_cast<int32_t>(width);
  geometry.height = static_cast<int32_t>(height);
  return geometry;
}

uint64_t ContactSheet::canvasBytes(int32_t cells, int32_t columns, int32_t cellSize, int32_t labelLines) {
  const Geometry geometry = geometryOf(cells, columns, cellSize, labelLines);
  return uint64_t{static_cast<uint32_t>(geometry.width)} * static_cast<uint32_t>(geometry.height) * 3;
}

ContactSheet::ContactSheet(int32_t cells, int32_t columns, int32_t cellSize, int32_t labelLines) {
  const Geometry geometry = geometryOf(cells, columns, cellSize, labelLines);
  if (geometry.width == 0) return;
  columns_ = geometry.columns;
  cellSize_ = cellSize;
  labelLines_ = labelLines;
  cellHeight_ = geometry.cellHeight;
  width_ = geometry.width;
  height_ = geometry.height;
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3, background);
  framed_.assign(static_cast<size_t>(cells), 0);
}

void ContactSheet::place(int32_t index, Picture& picture) {
  if (!valid() || index < 0 || picture.width() <= 0 || picture.height() <= 0) return;
  const int32_t sourceWidth = picture.width();
  const int32_t sourceHeight = picture.height();
  const int32_t channels = picture.channels();
  // The longer side fills the cell; small pictures are enlarged as well. In
  // integers: on x87 a floating scale rounds one way or the other with the
  // compiler's choice of registers (67 x 60 pixels gave 128 or 127 columns).
  const bool wide = sourceWidth >= sourceHeight;
  const int32_t longer = wide ? sourceWidth : sourceHeight;
  const int32_t shorter = wide ? sourceHeight : sourceWidth;
  const auto scaledShorter = static_cast<int32_t>(std::max<int64_t>(1, int64_t{shorter} * cellSize_ / longer));
  const int32_t tileWidth = wide ? cellSize_ : scaledShorter;
  const int32_t tileHeight = wide ? scaledShorter : cellSize_;
  const int32_t left = gap + (index % columns_) * (cellSize_ + gap) + (cellSize_ - tileWidth) / 2;
  const int32_t top = gap + (index / columns_) * (cellHeight_ + gap) + (cellSize_ - tileHeight) / 2;
  if (top + tileHeight > height_) return;

  // Each row once: the kernel's row lookup takes its lock, which workers
  // placing pages at once would otherwise contend for on every pixel.
  std::vector<const uint8_t*> rows(static_cast<size_t>(sourceHeight));
  for (int32_t sy = 0; sy < sourceHeight; ++sy) rows[static_cast<size_t>(sy)] = picture.row(sy);
  // Each target pixel averages the source block it covers (at least one);
  // the blocks' columns are the same on every row, so they are found once.
  const auto blockStart = [](int32_t target, int32_t source, int32_t tile) {
    return static_cast<int32_t>(int64_t{target} * source / tile);
  };
  std::vector<int32_t> columnStarts(static_cast<size_t>(tileWidth) + 1);
  for (int32_t x = 0; x <= tileWidth; ++x) columnStarts[static_cast<size_t>(x)] = blockStart(x, sourceWidth, tileWidth);
  for (int32_t y = 0; y < tileHeight; ++y) {
    const int32_t y0 = blockStart(y, sourceHeight, tileHeight);
    const int32_t y1 = std::max(y0 + 1, blockStart(y + 1, sourceHeight, tileHeight));
    for (int32_t x = 0; x < tileWidth; ++x) {
      const int32_t x0 = columnStarts[static_cast<size_t>(x)];
      const int32_t x1 = std::max(x0 + 1, columnStarts[static_cast<size_t>(x) + 1]);
      uint64_t sum[3] = {0, 0, 0};
      uint64_t count = 0;
      for (int32_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = rows[static_cast<size_t>(sy)];
        if (row == nullptr) continue;
        for (int32_t sx = x0; sx < x1; ++sx) {
          const uint8_t* p = row + static_cast<size_t>(sx) * channels;
          uint32_t rgb[3] = {p[0], channels >= 3 ? p[1] : p[0], channels >= 3 ? p[2] : p[0]};
          if (channels == 4) {
            for (uint32_t& c : rgb) c = (c * p[3] + background * (255u - p[3]) + 127u) / 255u;
          }
          for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
          ++count;
        }
      }
      if (count == 0) continue;
      uint8_t* target = pixel(left + x, top + y);
      // Blocks of up to 16 million pixels sum (and round) within 32 bits, whose division
      // is a single instruction on this 32-bit build.
      if (count <= UINT32_MAX / 256) {
        const auto count32 = static_cast<uint32_t>(count);
        for (int k = 0; k < 3; ++k) {
          target[k] = static_cast<uint8_t>((static_cast<uint32_t>(sum[k]) + count32 / 2) / count32);
        }
      } else {
        for (int k = 0; k < 3; ++k) target[k] = static_cast<uint8_t>((sum[k] + count / 2) / count);
      }
    }
  }
  // A frame stays on top of the picture, whichever came first.
  if (static_cast<size_t>(index) < framed_.size() && framed_[static_cast<size_t>(index)]) {
    drawFrame(gap + (index % columns_) * (cellSize_ + gap), gap + (index / columns_) * (cellHeight_ + gap));
  }
}

void ContactSheet::drawFrame(int32_t left, int32_t square) {
  // Inside the square, over the picture's edge: the gaps stay the sheet's.
  for (int32_t y = square; y < square + cellSize_; ++y) {
    for (int32_t x = left; x < left + cellSize_; ++x) {
      const bool edge = x < left + damageFrame || x >= left + cellSize_ - damageFrame || y < square + damageFrame ||
                        y >= square + cellSize_ - damageFrame;
      if (!edge) continue;
      uint8_t* target = pixel(x, y);
      target[0] = damageColour.r;
      target[1] = damageColour.g;
      target[2] = damageColour.b;
    }
  }
}

void ContactSheet::label(int32_t index, const std::vector<std::string>& lines, bool damaged) {
  if (!valid() || index < 0) return;
  const int32_t left = gap + (index % columns_) * (cellSize_ + gap);
  const int32_t square = gap + (index / columns_) * (cellHeight_ + gap);
  const int32_t top = square + cellSize_ + labelGap;
  if (top >= height_) return;
  if (damaged) {
    framed_[static_cast<size_t>(index)] = 1;
    drawFrame(left, square);
  }
  const RgbCanvas canvas{pixels_.data(), width_, height_};
  for (size_t line = 0; line < lines.size() && line < static_cast<size_t>(labelLines_); ++line) {
    drawText(canvas, left, top + static_cast<int32_t>(line) * textLineHeight, lines[line], cellSize_,
             damaged ? damageColour : labelColour);
  }
}

ImageView ContactSheet::view() const {
  ImageView image;
  image.width = width_;
  image.height = height_;
  image.channels = 3;
  image.row = [this](int32_t r) -> const uint8_t* {
    if (r < 0 || r >= height_) return nullptr;
    return pixels_.data() + static_cast<size_t>(r) * width_ * 3;
  };
  return image;
}

}  // namespace tdb
