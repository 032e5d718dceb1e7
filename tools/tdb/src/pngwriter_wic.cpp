// encodePng for the Windows build, with the platform's PNG encoder. The
// encoder runs on an in-memory stream; its file is then read back chunk by
// chunk, so that what reaches the sink has the Linux build's chunks.
#include <initguid.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/comref.h"
#include "pngformat.h"
#include "pngwic.h"

namespace tdb {
namespace png {
namespace {

// Level to filter, from bench/png_choices under wine on the corpus pictures
// and the benchmark cache's. The encoder has no compression level to set, so
// the levels step through the filters whose files are smaller in turn on
// both sets: Up, Paeth, the encoder's own choice a row; level 0 is no filter,
// the least work (the fastest on the corpus pictures, though not on the
// cache's). In time and bytes of stb_image_write at level 3 with Paeth
// (what tdb.exe wrote before), corpus / cache, from bench/side-by-side
// --only png; the times vary by a quarter from run to run under wine:
constexpr std::array<Filter, maxPngLevel + 1> filters = {{
    Filter::none,      // 0.68 / 1.53, 0.897 / 3.45
    Filter::up,        // 0.89 / 1.05, 0.821 / 0.727
    Filter::up,
    Filter::up,
    Filter::paeth,     // 1.32 / 1.48, 0.762 / 0.660
    Filter::paeth,
    Filter::paeth,
    Filter::adaptive,  // 1.25 / 1.74, 0.749 / 0.653
    Filter::adaptive,
    Filter::adaptive,
}};

// The calling thread's membership of a COM apartment, entered on its first
// picture (the encoder is a COM object) and left when the thread ends. A
// thread that is in a single-threaded apartment already stays in it.
class Apartment {
 public:
  Apartment() = default;
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (entered_) CoUninitialize();
  }
  HRESULT enter() {
    if (!tried_) {
      tried_ = true;
      const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      entered_ = SUCCEEDED(result);
      result_ = result == RPC_E_CHANGED_MODE ? S_OK : result;
    }
    return FAILED(result_) ? result_ : S_OK;
  }

 private:
  bool tried_ = false;
  bool entered_ = false;
  HRESULT result_ = S_OK;
};

thread_local Apartment apartment;

std::string failure(const char* step, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("the platform's PNG encoder could not ") + step + " (" + code + ")";
}

WICPngFilterOption optionOf(Filter filter) {
  switch (filter) {
    case Filter::none:
      return WICPngFilterNone;
    case Filter::sub:
      return WICPngFilterSub;
    case Filter::up:
      return WICPngFilterUp;
    case Filter::average:
      return WICPngFilterAverage;
    case Filter::paeth:
      return WICPngFilterPaeth;
    case Filter::adaptive:
      break;
  }
  return WICPngFilterAdaptive;
}

const GUID& pixelFormatOf(size_t pixelBytes) {
  return pixelBytes == 1 ? GUID_WICPixelFormat8bppGray
                         : pixelBytes == 3 ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat32bppBGRA;
}

// Rows go to the encoder in batches of about this many bytes (at least one
// row), copied into its byte order.
constexpr size_t batchBytes = 64u * 1024u;

// The encoder takes blue before red.
void toEncoderOrder(const uint8_t* row, size_t width, size_t pixelBytes, uint8_t* out) {
  if (pixelBytes == 1) {
    std::memcpy(out, row, width);
    return;
  }
  for (size_t x = 0; x < width; ++x, row += pixelBytes, out += pixelBytes) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
    if (pixelBytes == 4) out[3] = row[3];
  }
}

// The encoder's file as tdb writes it: its IHDR, the resolution, its IDAT
// chunks, IEND. False when the encoder's bytes are no PNG with all three.
bool rechunk(const uint8_t* file, size_t size, const ImageView& image, std::vector<uint8_t>& out) {
  if (size < sizeof signature || std::memcmp(file, signature, sizeof signature) != 0) return false;
  out.assign(file, file + sizeof signature);
  bool header = false;
  bool data = false;
  bool ended = false;
  size_t at = sizeof signature;
  while (size - at >= 12) {
    const uint32_t length = readBe32(file + at);
    if (length > size - at - 12) return false;
    const uint8_t* type = file + at + 4;
    const size_t whole = 12 + static_cast<size_t>(length);
    if (std::memcmp(type, "IHDR", 4) == 0 && !header) {
      out.insert(out.end(), file + at, file + at + whole);
      appendResolution(out, image.xResolution, image.yResolution);
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0 && header) {
      out.insert(out.end(), file + at, file + at + whole);
      data = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    }
    at += whole;
  }
  if (!header || !data || !ended) return false;
  appendEnd(out);
  return true;
}

// The stream the encoder writes to: bytes in memory that grow by doubling.
// The platform's stream on global memory grows by what each write needs, so
// a large picture (a contact sheet) was copied over again for each of the
// encoder's 8 KB chunks: 53 s for a picture of 64 MB under wine, 4 s this way.
class MemoryStream final : public IStream {
 public:
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG count, ULONG* done) override {
    const size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const size_t taken = std::min<size_t>(count, available);
    if (taken > 0) std::memcpy(into, bytes_.data() + position_, taken);
    position_ += taken;
    if (done != nullptr) *done = static_cast<ULONG>(taken);
    return taken == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* from, ULONG count, ULONG* done) override {
    if (done != nullptr) *done = 0;
    if (count > SIZE_MAX - position_) return STG_E_MEDIUMFULL;
    try {
      if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    if (count > 0) std::memcpy(bytes_.data() + position_, from, count);
    position_ += count;
    if (done != nullptr) *done = count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(position_);
    if (origin == STREAM_SEEK_END) base = static_cast<int64_t>(bytes_.size());
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    const int64_t target = base + move.QuadPart;
    if (target < 0 || static_cast<uint64_t>(target) > SIZE_MAX) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(target);
    if (now != nullptr) now->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > SIZE_MAX) return STG_E_MEDIUMFULL;
    try {
      bytes_.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD) override {
    if (statistics == nullptr) return STG_E_INVALIDPOINTER;
    *statistics = STATSTG{};
    statistics->type = STGTY_STREAM;
    statistics->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override {
    if (copy != nullptr) *copy = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~MemoryStream() = default;
  std::atomic<ULONG> references_{1};
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace

Filter wicFilterFor(int32_t level) {
  return filters[static_cast<size_t>(std::clamp<int32_t>(level, 0, maxPngLevel))];
}

bool wicPng(const ImageView& image, Filter filter, const PngSink& sink, std::string& error) {
  Layout layout;
  if (!layoutOf(image.width, image.height, image.channels, layout, error)) return false;
  if (layout.rowBytes > UINT32_MAX / 2) {
    error = "a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " is too large to write";
    return false;
  }
  HRESULT result = apartment.enter();
  if (FAILED(result)) {
    error = failure("enter a COM apartment", result);
    return false;
  }
  ComRef<MemoryStream> stream(new (std::nothrow) MemoryStream);
  if (!stream) {
    error = "out of memory";
    return false;
  }
  ComRef<IWICBitmapEncoder> encoder;
  result = CoCreateInstance(CLSID_WICPngEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapEncoder,
                            reinterpret_cast<void**>(encoder.put()));
  if (FAILED(result)) {
    error = failure("be created", result);
    return false;
  }
  result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), options.put());
  if (FAILED(result)) {
    error = failure("start a picture", result);
    return false;
  }
  if (options) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"FilterOption");
    VARIANT value{};
    value.vt = VT_UI1;
    value.bVal = static_cast<BYTE>(optionOf(filter));
    result = options->Write(1, &option, &value);
    if (FAILED(result)) {
      error = failure("take the row filter", result);
      return false;
    }
  }
  result = frame->Initialize(options.get());
  if (SUCCEEDED(result)) result = frame->SetSize(layout.width, layout.height);
  WICPixelFormatGUID format = pixelFormatOf(layout.pixelBytes);
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (FAILED(result)) {
    error = failure("set up the picture", result);
    return false;
  }
  if (!IsEqualGUID(format, pixelFormatOf(layout.pixelBytes))) {
    error = "the platform's PNG encoder does not take " + std::to_string(layout.pixelBytes * 8) + "-bit pixels";
    return false;
  }

  const size_t rowsPerBatch = std::max<size_t>(1, std::min<size_t>(batchBytes / layout.rowBytes, layout.height));
  std::vector<uint8_t> batch;
  try {
    batch.resize(rowsPerBatch * layout.rowBytes);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  for (uint32_t r = 0; r < layout.height;) {
    const auto rows = static_cast<uint32_t>(std::min<size_t>(rowsPerBatch, layout.height - r));
    for (uint32_t k = 0; k < rows; ++k) {
      const uint8_t* row = image.row(static_cast<int32_t>(r + k));
      if (row == nullptr) {
        error = "row " + std::to_string(r + k) + " of the picture is missing";
        return false;
      }
      toEncoderOrder(row, layout.width, layout.pixelBytes, batch.data() + k * layout.rowBytes);
    }
    result = frame->WritePixels(rows, static_cast<UINT>(layout.rowBytes), static_cast<UINT>(rows * layout.rowBytes),
                                batch.data());
    if (FAILED(result)) {
      error = failure("take the rows", result);
      return false;
    }
    r += rows;
  }
  result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  if (FAILED(result)) {
    error = failure("finish the picture", result);
    return false;
  }

  std::vector<uint8_t> png;
  try {
    if (!rechunk(stream->bytes().data(), stream->bytes().size(), image, png)) {
      error = "the platform's PNG encoder wrote no PNG";
      return false;
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  if (!sink(png.data(), png.size())) {
    error.clear();
    return false;
  }
  return true;
}

}  // namespace png

// The fastest level whose files are no larger than before on both sets
// (stb_image_write reaches the Up filter's bytes at none of its settings);
// the same number as on Linux.
const int32_t defaultPngLevel = 2;

bool encodePng(const ImageView& image, int32_t level, const PngSink& sink, std::string& error) {
  return png::wicPng(image, png::wicFilterFor(level), sink, error);
}

}  // namespace tdb
