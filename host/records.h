// The host's records that cross the filter boundary. Their layouts belong to
// the host; only the fields the filter uses are named, the rest is reserved
// and never touched by the filter. Every named offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdefs.h"

// Host file handle: -1 means no file.
typedef int32_t HostFile;
constexpr HostFile HOST_INVALID_FILE = -1;

struct FileInfoRecord;
struct BitmapRecord;

// Host functions carried in the call records.
typedef int32_t(TDB_STDCALL* InfoFromMemoryFn)(const void* data, FileInfoRecord* info, int32_t infoSize,
                                               uint32_t dataSize, int32_t reserved1, int32_t reserved2);
typedef int32_t(TDB_STDCALL* LoadFromMemoryFn)(const void* data, BitmapRecord* bitmap, int32_t bitmapSize,
                                               int32_t reserved1, int32_t preferredBits, uint32_t dataSize,
                                               void* reserved2, FileInfoRecord* info);
typedef int32_t(TDB_STDCALL* RowCallbackFn)(FileInfoRecord* fileInfo, BitmapRecord* bitmap, const uint8_t* row,
                                            int32_t rowFlags, int32_t rowIndex, int32_t rowCount, uint32_t userData);

constexpr int32_t FILE_INFO_RECORD_SIZE = 2308;
constexpr int32_t BITMAP_RECORD_SIZE = 216;
constexpr int32_t COMPRESSION_NAME_CHARS = 20;
constexpr int32_t INFO_FLAGS_TEMPLATE = 0x1000;

// The host's description of an image file (2308 bytes).
struct FileInfoRecord {
  int32_t structSize;                            // 0x000
  int32_t format;                                // 0x004
  uint8_t reserved0[0x408 - 0x008];
  int32_t width;                                 // 0x408
  int32_t height;                                // 0x40C
  int32_t bitsPerPixel;                          // 0x410
  uint8_t reserved1[0x41C - 0x414];
  uint32_t sizeInBytesLow;                       // 0x41C, unsigned 64-bit, low half first
  uint32_t sizeInBytesHigh;                      // 0x420
  WideChar compression[COMPRESSION_NAME_CHARS];  // 0x424
  int32_t decoderAttribute1;                     // 0x44C
  int32_t decoderAttribute2;                     // 0x450
  int32_t pageNumber;                            // 0x454
  int32_t totalPages;                            // 0x458
  int32_t xResolution;                           // 0x45C
  int32_t yResolution;                           // 0x460
  int32_t infoFlags;                             // 0x464
  uint8_t reserved2[0x904 - 0x468];
};

// The host's options for a request.
struct LoadOptions {
  uint8_t reserved0[0x14];
  int32_t pageNumber;  // 0x14, counted from 1
  uint8_t reserved1[0x40 - 0x18];
};

// The host's per-file record; the filter owns only privateData.
struct FilterCacheRecord {
  uint8_t reserved0[0x0C];
  void* privateData;  // 0x0C, the filter's FilterPrivateData
  uint8_t reserved1[0x20 - 0x10];
};

// The record passed to fltInfo.
struct InfoCall {
  const WideChar* fileName;   // 0x000
  uint8_t reserved0[0x008 - 0x004];
  HostFile fileHandle;        // 0x008
  FileInfoRecord* fileInfo;   // 0x00C
  FilterCacheRecord* cache;   // 0x010, may be null
  uint8_t reserved1[0x024 - 0x014];
  LoadOptions* loadOptions;   // 0x024
  uint8_t reserved2[0x3A0 - 0x028];
  InfoFromMemoryFn infoFromMemory;  // 0x3A0
};

// The record passed to fltLoad.
struct LoadCall {
  const WideChar* fileName;   // 0x000
  BitmapRecord* bitmap;       // 0x004
  uint8_t reserved0[0x00C - 0x008];
  RowCallbackFn rowCallback;  // 0x00C
  uint32_t userData;          // 0x010
  uint8_t reserved1[0x038 - 0x014];
  FileInfoRecord* fileInfo;   // 0x038
  FilterCacheRecord* cache;   // 0x03C, may be null
  uint8_t reserved2[0x800 - 0x040];
  LoadOptions* loadOptions;   // 0x800, may be null
  uint8_t reserved3[0x820 - 0x804];
  LoadFromMemoryFn loadFromMemory;  // 0x820
};

// The host's bitmap descriptor (216 bytes). The kernel keeps its own state in
// the reserved words; the filter touches only the named ones.
struct BitmapRecord {
  uint32_t kernel0[3];            // 0x00
  int32_t width;                  // 0x0C
  int32_t height;                 // 0x10
  int32_t bitsPerPixel;           // 0x14
  int32_t bytesPerLine;           // 0x18, rows padded to 4 bytes
  uint32_t kernel1[6];            // 0x1C
  int32_t preferredBitsPerPixel;  // 0x34, 0: as decoded
  uint32_t kernel2[40];           // 0x38
};

// Row flags passed to rowCallback.
constexpr int32_t ROW_FLAGS_EVERY = 3;
constexpr int32_t ROW_FLAG_FIRST = 4;
constexpr int32_t ROW_FLAG_LAST = 8;

static_assert(sizeof(FileInfoRecord) == 2308);
static_assert(offsetof(FileInfoRecord, structSize) == 0x000);
static_assert(offsetof(FileInfoRecord, format) == 0x004);
static_assert(offsetof(FileInfoRecord, width) == 0x408);
static_assert(offsetof(FileInfoRecord, height) == 0x40C);
static_assert(offsetof(FileInfoRecord, bitsPerPixel) == 0x410);
static_assert(offsetof(FileInfoRecord, sizeInBytesLow) == 0x41C);
static_assert(offsetof(FileInfoRecord, sizeInBytesHigh) == 0x420);
static_assert(offsetof(FileInfoRecord, compression) == 0x424);
static_assert(offsetof(FileInfoRecord, decoderAttribute1) == 0x44C);
static_assert(offsetof(FileInfoRecord, decoderAttribute2) == 0x450);
static_assert(offsetof(FileInfoRecord, pageNumber) == 0x454);
static_assert(offsetof(FileInfoRecord, totalPages) == 0x458);
static_assert(offsetof(FileInfoRecord, xResolution) == 0x45C);
static_assert(offsetof(FileInfoRecord, yResolution) == 0x460);
static_assert(offsetof(FileInfoRecord, infoFlags) == 0x464);

static_assert(offsetof(LoadOptions, pageNumber) == 0x14);
static_assert(offsetof(FilterCacheRecord, privateData) == 0x0C);

static_assert(offsetof(InfoCall, fileName) == 0x000);
static_assert(offsetof(InfoCall, fileHandle) == 0x008);
static_assert(offsetof(InfoCall, fileInfo) == 0x00C);
static_assert(offsetof(InfoCall, cache) == 0x010);
static_assert(offsetof(InfoCall, loadOptions) == 0x024);
static_assert(offsetof(InfoCall, infoFromMemory) == 0x3A0);

static_assert(offsetof(LoadCall, fileName) == 0x000);
static_assert(offsetof(LoadCall, bitmap) == 0x004);
static_assert(offsetof(LoadCall, rowCallback) == 0x00C);
static_assert(offsetof(LoadCall, userData) == 0x010);
static_assert(offsetof(LoadCall, fileInfo) == 0x038);
static_assert(offsetof(LoadCall, cache) == 0x03C);
static_assert(offsetof(LoadCall, loadOptions) == 0x800);
static_assert(offsetof(LoadCall, loadFromMemory) == 0x820);

static_assert(sizeof(BitmapRecord) == 216);
static_assert(offsetof(BitmapRecord, width) == 0x0C);
static_assert(offsetof(BitmapRecord, height) == 0x10);
static_assert(offsetof(BitmapRecord, bitsPerPixel) == 0x14);
static_assert(offsetof(BitmapRecord, bytesPerLine) == 0x18);
static_assert(offsetof(BitmapRecord, preferredBitsPerPixel) == 0x34);
