/*
 * Recognises picture formats from their first bytes. JPEG is decoded through libjpeg, and bitmaps
 * and icons through an own DIB reader, into a packed RGB Image; Images are encoded back as JPEG.
 * Every decoding failure becomes a MapiError: libjpeg errors longjmp back into the calling
 * function, which destroys the codec state and throws with the library's message. pictureToJpeg
 * chains decodeImage and encodeJpeg, while pictureInOwnFormat only proves that the bytes decode
 * and returns them as given. Base64 helpers for binary data close the file.
 */
#include "platform/mapi/MapiPicture.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace mapi {

ImageFormat sniffImage(std::string_view b) {
  // Past the end, at() yields 0x100, which no byte comparison matches, so short input simply fails
  // the checks.
  auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (b.size() < 2) return ImageFormat::Unknown;
  if (at(0) == 0xFF && at(1) == 0xD8) return ImageFormat::Jpeg;
  if (at(0) == 0x42 && at(1) == 0x4D) return ImageFormat::Bmp;
  if (at(0) == 0x89 && at(1) == 0x50) return ImageFormat::Png;
  if (at(0) == 0x47 && at(1) == 0x49) return ImageFormat::Gif;
  // Two zero bytes count as an icon unless bytes 4 to 7 match the tested signature; with fewer
  // than 8 bytes those reads give 0x100, and the input counts as an icon.
  if (at(0) == 0x00 && at(1) == 0x00) {
    // A JPEG 2000 signature box also begins with two zero bytes.
    if (at(4) == 0x6A && at(5) == 0x50 && at(6) == 0x20 && at(7) == 0x20) return ImageFormat::Unknown;
    return ImageFormat::Ico;
  }
  return ImageFormat::Unknown;
}

const char* imageFormatName(ImageFormat f) {
  switch (f) {
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Bmp: return "bitmap";
    case ImageFormat::Ico: return "icon";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Gif: return "GIF";
    default: return "unknown";
  }
}

// ---------------------------------------------------------------- JPEG

namespace {

// mgr must stay the first member: libjpeg hands back cinfo->err, which onJpegError casts to the
// whole struct to reach the jump buffer and the message.
struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats the library's message into the struct before jumping, because it is read after setjmp
// returns.
void onJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings and trace messages are dropped; only fatal errors end decoding.
void quietJpeg(j_common_ptr, int) {}

// Limits on accepted pictures: each side at most 16384, and for bitmaps at most 64 Mi pixels in
// all.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

// Decodes the whole stream; with checkOnly at an eighth of the size in grey,
// which reads every coded block (so corrupt data still fails) without the
// full-size pixel work.
Image decodeJpeg(std::string_view bytes, bool checkOnly = false) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  err.mgr.emit_message = quietJpeg;
  // Kept outside the jump target's locals: the image survives a longjmp.
  static thread_local Image img;
  img = Image{};
  // A nonzero return here means the library failed somewhere after this point.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw MapiError(MAPI_E_CORRUPT_DATA, std::string("the JPEG picture does not decode: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The header's size is checked before any pixel buffer is allocated.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxSide ||
      cinfo.image_height > kMaxSide) {
    jpeg_destroy_decompress(&cinfo);
    throw MapiError(MAPI_E_CORRUPT_DATA, "the JPEG picture has an unusable size");
  }
  if (checkOnly) {
    // A scale of 1/8 with grey output and the fast DCT shrinks a 16384-wide picture to 2048 output
    // columns, while every block is still decoded.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  // Output dimensions are checked again because the scaling and colour space set above change
  // them.
  if (cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_width > kMaxSide ||
      cinfo.output_height > kMaxSide) {
    jpeg_destroy_decompress(&cinfo);
    throw MapiError(MAPI_E_CORRUPT_DATA, "the JPEG picture has an unusable size");
  }
  img.width = static_cast<int>(cinfo.output_width);
  img.height = static_cast<int>(cinfo.output_height);
  const size_t channels = static_cast<size_t>(cinfo.output_components);
  // The buffer holds output_components channels per pixel: 3 for RGB, 1 in the grey check mode.
  img.rgb.assign(static_cast<size_t>(img.width) * img.height * channels, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Reads one scanline at a time, straight into its row of the buffer.
    JSAMPROW row = img.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * img.width * channels;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::move(img);
}

// ---------------------------------------------------------------- bitmaps

uint32_t le32(std::string_view b, size_t at) {
  // Little-endian reads with no bounds check; callers must check the size first.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
uint16_t le16(std::string_view b, size_t at) {
  return uint16_t(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

[[noreturn]] void badBitmap(const std::string& why) {
  throw MapiError(MAPI_E_CORRUPT_DATA, "the bitmap picture does not decode: " + why);
}

// Position of the mask's lowest set bit; for example, 0x03E0 gives 5.
int shiftOf(uint32_t mask) {
  int s = 0;
  if (!mask) return 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}
// Number of set bits; 0x03E0 also gives 5.
int bitsOf(uint32_t mask) {
  int n = 0;
  while (mask) {
    n += mask & 1;
    mask >>= 1;
  }
  return n;
}
// Extracts a masked channel and scales it to 0..255 with rounding. Example: mask 0x7C00 has 5 bits
// at shift 10; a field of 31 gives (31*255+15)/31 = 255, and a field of 16 gives 4095/31 = 132.
uint8_t scaleChannel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  v = (v & mask) >> shiftOf(mask);
  int bits = bitsOf(mask);
  uint32_t max = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
  return static_cast<uint8_t>(max ? (v * 255 + max / 2) / max : 0);
}

// Decodes a DIB (BITMAPINFOHEADER and later) starting at dib. pixelsAt is the
// offset of the pixel data from the start of b, or 0 to follow the palette.
// icon: the height counts the XOR and AND masks together.
Image decodeDib(std::string_view b, size_t dib, size_t pixelsAt, bool icon) {
  if (b.size() < dib + 16) badBitmap("header cut short");
  uint32_t hsize = le32(b, dib);
  if (hsize < 40 || b.size() < dib + hsize) badBitmap("unsupported header");
  int32_t w = static_cast<int32_t>(le32(b, dib + 4));
  int32_t h = static_cast<int32_t>(le32(b, dib + 8));
  uint16_t bpp = le16(b, dib + 14);
  uint32_t compression = le32(b, dib + 16);
  uint32_t colorsUsed = le32(b, dib + 32);
  // A negative height marks rows stored top first; otherwise the last row comes first.
  bool topDown = h < 0;
  int64_t height = topDown ? -int64_t(h) : h;
  // An icon's height covers both masks, so only half of it is image.
  if (icon) height /= 2;
  if (w <= 0 || height <= 0 || w > kMaxSide || height > kMaxSide || int64_t(w) * height > kMaxPixels)
    badBitmap("unusable size");
  uint32_t rMask = 0, gMask = 0, bMask = 0;
  // The masks sit right after a short header, or inside a larger header at offset 40.
  if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
    size_t masksAt = hsize >= 52 ? dib + 40 : dib + hsize;
    if (b.size() < masksAt + 12) badBitmap("bit fields cut short");
    rMask = le32(b, masksAt);
    gMask = le32(b, masksAt + 4);
    bMask = le32(b, masksAt + 8);
    if (bpp != 16 && bpp != 32) badBitmap("bit fields need 16 or 32 bits");
  } else if (compression != 0) {
    badBitmap("compressed bitmaps are not supported");
  } else if (bpp == 16) {
    rMask = 0x7C00;
    gMask = 0x03E0;
    bMask = 0x001F;
  } else if (bpp == 32) {
    rMask = 0x00FF0000;
    gMask = 0x0000FF00;
    bMask = 0x000000FF;
  }
  std::vector<uint8_t> palette;
  // With BI_BITFIELDS and a short header the three masks come before the palette, so the palette
  // starts 12 bytes later.
  size_t paletteAt = dib + hsize + ((compression == 3 && hsize < 52) ? 12 : 0);
  if (bpp <= 8) {
    if (bpp != 1 && bpp != 4 && bpp != 8) badBitmap("unsupported bit depth");
    // A colorsUsed of 0 means the full 2^bpp palette; for example, 4 bits gives 16 entries of 4
    // bytes.
    uint32_t n = colorsUsed ? colorsUsed : (1u << bpp);
    if (n > 256) badBitmap("palette too large");
    if (b.size() < paletteAt + size_t(n) * 4) badBitmap("palette cut short");
    palette.assign(b.begin() + static_cast<long>(paletteAt), b.begin() + static_cast<long>(paletteAt + n * 4));
    // Without an explicit pixel offset, as for icons, the pixels follow the palette.
    if (!pixelsAt) pixelsAt = paletteAt + size_t(n) * 4;
  } else {
    if (bpp != 16 && bpp != 24 && bpp != 32) badBitmap("unsupported bit depth");
    if (!pixelsAt) pixelsAt = paletteAt;
  }
  // Rows are padded to 4 bytes: 3 pixels at 24 bits take 72 bits, rounded up to 96, so each row is
  // 12 bytes.
  size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
  // Comparing by division avoids multiplying stride by height.
  if (pixelsAt > b.size() || (b.size() - pixelsAt) / stride < size_t(height)) badBitmap("pixel data cut short");
  Image img;
  img.width = w;
  img.height = static_cast<int>(height);
  img.rgb.resize(size_t(w) * height * 3);
  for (int64_t y = 0; y < height; ++y) {
    // Output rows run top to bottom, so a bottom-up file is read starting from its last stored
    // row.
    const auto* row = reinterpret_cast<const unsigned char*>(b.data() + pixelsAt + stride * size_t(topDown ? y : height - 1 - y));
    uint8_t* out = img.rgb.data() + size_t(y) * w * 3;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t r = 0, g = 0, bl = 0;
      if (bpp <= 8) {
        unsigned idx;
        // Packed indices are taken high bits first: at 4 bits an even x is the high nibble, and at
        // 1 bit x 0 is bit 7.
        if (bpp == 8) idx = row[x];
        else if (bpp == 4) idx = (row[x / 2] >> ((1 - x % 2) * 4)) & 0xF;
        else idx = (row[x / 8] >> (7 - x % 8)) & 1;
        // Each palette entry stores blue, green, red and a spare byte.
        if (idx * 4 + 2 >= palette.size()) badBitmap("colour index outside the palette");
        bl = palette[idx * 4];
        g = palette[idx * 4 + 1];
        r = palette[idx * 4 + 2];
      } else if (bpp == 24) {
        bl = row[x * 3];
        g = row[x * 3 + 1];
        r = row[x * 3 + 2];
      } else {
        // 16- and 32-bit pixels are little-endian words split up by the masks.
        uint32_t v = bpp == 16 ? uint32_t(row[x * 2] | (row[x * 2 + 1] << 8))
                               : uint32_t(row[x * 4] | (row[x * 4 + 1] << 8) | (row[x * 4 + 2] << 16) |
                                          (uint32_t(row[x * 4 + 3]) << 24));
        r = scaleChannel(v, rMask);
        g = scaleChannel(v, gMask);
        bl = scaleChannel(v, bMask);
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = bl;
    }
  }
  return img;
}

Image decodeBmp(std::string_view b) {
  if (b.size() < 26) badBitmap("file cut short");
  // The 14-byte file header comes before the DIB; its pixel offset must lie past a minimal 40-byte
  // info header and inside the file.
  uint32_t pixels = le32(b, 10);
  if (pixels < 14 + 40 || pixels > b.size()) badBitmap("bad pixel offset");
  return decodeDib(b, 14, pixels, false);
}

Image decodeIco(std::string_view b) {
  // Requires the type field to be 1 and the count of 16-byte directory entries that follow it to
  // fit.
  if (b.size() < 6 || le16(b, 2) != 1) throw MapiError(MAPI_E_CORRUPT_DATA, "the icon picture does not decode");
  uint16_t count = le16(b, 4);
  if (count == 0 || b.size() < 6 + size_t(count) * 16)
    throw MapiError(MAPI_E_CORRUPT_DATA, "the icon picture does not decode: directory cut short");
  // The largest entry (0 in the directory means 256).
  size_t best = 0;
  int bestArea = -1;
  for (uint16_t i = 0; i < count; ++i) {
    size_t e = 6 + size_t(i) * 16;
    int w = static_cast<unsigned char>(b[e]) ? static_cast<unsigned char>(b[e]) : 256;
    int h = static_cast<unsigned char>(b[e + 1]) ? static_cast<unsigned char>(b[e + 1]) : 256;
    // Only a strictly larger area wins, so the first of several equal-sized entries is kept.
    if (w * h > bestArea) {
      bestArea = w * h;
      best = e;
    }
  }
  uint32_t size = le32(b, best + 8), offset = le32(b, best + 12);
  // size is compared with the room left after offset, so offset + size is never computed and
  // cannot overflow.
  if (offset > b.size() || size > b.size() - offset)
    throw MapiError(MAPI_E_CORRUPT_DATA, "the icon picture does not decode: entry outside the file");
  std::string_view entry = b.substr(offset, size);
  // Entries that start with a PNG signature are refused rather than parsed as a DIB.
  if (entry.size() >= 2 && static_cast<unsigned char>(entry[0]) == 0x89 && entry[1] == 'P')
    throw MapiError(MAPI_E_INVALID_PARAMETER, "icons holding PNG images are not supported");
  // An icon entry's DIB carries its own palette and pixels, found by following the palette.
  return decodeDib(entry, 0, 0, true);
}

}  // namespace

Image decodeImage(std::string_view bytes) {
  ImageFormat f = sniffImage(bytes);
  // PNG and GIF are recognised but have no decoder here.
  switch (f) {
    case ImageFormat::Jpeg: return decodeJpeg(bytes);
    case ImageFormat::Bmp: return decodeBmp(bytes);
    case ImageFormat::Ico: return decodeIco(bytes);
    default:
      throw MapiError(MAPI_E_INVALID_PARAMETER,
                      std::string("no decoder for a ") + imageFormatName(f) + " picture");
  }
}

Bytes encodeJpeg(const Image& image, int quality) {
  // The pixel buffer must hold exactly 3 bytes per pixel.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "an empty image cannot be saved as JPEG");
  jpeg_compress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  // jpeg_mem_dest allocates buf; it is released with free on both the success path and the error
  // path.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    throw MapiError(MAPI_E_CALL_FAILED, std::string("JPEG encoding failed: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantisation tables at the caller's quality.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data() + size_t(cinfo.next_scanline) * image.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the compressor is destroyed and the buffer freed.
  Bytes out(reinterpret_cast<const char*>(buf), len);
  jpeg_destroy_compress(&cinfo);
  std::free(buf);
  return out;
}

Bytes pictureToJpeg(std::string_view bytes) { return encodeJpeg(decodeImage(bytes)); }

Bytes pictureInOwnFormat(std::string_view bytes) {
  // Only whether it decodes matters here, not the pixels.
  if (sniffImage(bytes) == ImageFormat::Jpeg) decodeJpeg(bytes, true);
  else decodeImage(bytes);
  // The input comes back unchanged; only the decode check can throw.
  return Bytes(bytes);
}

// ---------------------------------------------------------------- Base64

static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in) {
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t(static_cast<unsigned char>(in[i])) << 16) |
                 (uint32_t(static_cast<unsigned char>(in[i + 1])) << 8) | static_cast<unsigned char>(in[i + 2]);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  // A trailing single byte gives two characters and '=='; two trailing bytes give three characters
  // and '='.
  if (i < in.size()) {
    uint32_t v = uint32_t(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(static_cast<unsigned char>(in[i + 1])) << 8;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Bytes base64Decode(std::string_view in) {
  // Only padded text is accepted; unpadded text, or text broken by whitespace, fails here or at
  // the character check.
  if (in.size() % 4 != 0)
    throw MapiError(MAPI_E_BAD_VALUE, "Base64 text length " + std::to_string(in.size()) + " is not a multiple of 4");
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = 0;
    // Padding counts only in the last group; an '=' anywhere else fails as an invalid character.
    if (last && in[i + 3] == '=') pad = (in[i + 2] == '=') ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      // Padded positions add zero bits, and the bytes they would fill are left out below.
      if (k >= 4 - pad) {
        d = 0;
      } else {
        d = val(in[i + k]);
        if (d < 0) throw MapiError(MAPI_E_BAD_VALUE, "Base64 text holds an invalid character at " + std::to_string(i + k));
      }
      v = (v << 6) | uint32_t(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace mapi
