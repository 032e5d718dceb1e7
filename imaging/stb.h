// The one way the project builds stb, for the source file of a target that
// decodes or encodes pictures with it: the implementations, static to that
// file (so that their settings, such as the PNG compression level, are that
// file's alone), without stdio, compiled with stb's own warnings silenced.
//
// Before including this, the file asks for what it uses:
//   TDB_STB_DECODE  stb_image, with the decoders it names (STBI_ONLY_BMP,
//                   STBI_ONLY_JPEG, STBI_ONLY_PNG) and any limit of its own
//                   (STBI_MAX_DIMENSIONS), so that no other decoder is built;
//   TDB_STB_ENCODE  stb_image_write, writing through callbacks.
#pragma once

#if !defined(TDB_STB_DECODE) && !defined(TDB_STB_ENCODE)
#error "define TDB_STB_DECODE or TDB_STB_ENCODE before including imaging/stb.h"
#endif
#if defined(TDB_STB_DECODE) && !defined(STBI_ONLY_BMP) && !defined(STBI_ONLY_JPEG) && !defined(STBI_ONLY_PNG)
#error "name the stb_image decoders (STBI_ONLY_...) before including imaging/stb.h"
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

#if defined(TDB_STB_DECODE)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#endif

#if defined(TDB_STB_ENCODE)
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#if defined(TDB_STB_ENCODE)
#include <cstdint>
#include <vector>

namespace stbwrite {

// The writers' callback (stbi_write_*_to_func) for a context that is a
// std::vector<uint8_t>*: appends what it is handed.
inline void appendTo(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace stbwrite
#endif
