// Contact pictures: sniffing, decoders, JPEG encoding through libjpeg, Base64,
// and the contact-photo attachment of a stored contact.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"
#include "support/TestSupport.h"

using namespace mapi;

namespace {

// Appends v low byte first, the little-endian order BMP and ICO headers use.
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A DIB of w x h pixels, bottom-up, 24 or 32 bits; pixel (x, y) has colour f(x, y).
std::string dib(int w, int h, int bpp, uint32_t (*f)(int, int), bool icon = false) {
  std::string s;
  // BITMAPINFOHEADER in order: header size 40, width, height, planes 1, bit count, no compression,
  // image size 0, horizontal and vertical resolution, then colours used and important both 0.
  put32(s, 40);
  put32(s, static_cast<uint32_t>(w));
  // An icon's DIB height counts the colour rows and the AND mask together, so it is twice the
  // picture height.
  put32(s, static_cast<uint32_t>(icon ? 2 * h : h));
  put16(s, 1);
  put16(s, static_cast<uint16_t>(bpp));
  put32(s, 0);
  put32(s, 0);
  put32(s, 2835);
  put32(s, 2835);
  put32(s, 0);
  put32(s, 0);
  // Rows are padded to a multiple of 4 bytes: w = 16 at 24 bits is 384 bits, (384 + 31) / 32 * 4 =
  // 48 bytes; at 32 bits it is 64 bytes.
  size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      uint32_t c = f(x, y);
      row.push_back(static_cast<char>(c & 0xFF));          // blue
      row.push_back(static_cast<char>((c >> 8) & 0xFF));   // green
      row.push_back(static_cast<char>((c >> 16) & 0xFF));  // red
      // 32-bit pixels get a fourth byte of 0xFF after blue, green and red.
      if (bpp == 32) row.push_back('\xFF');
    }
    row.resize(stride, '\0');
    s += row;
  }
  // One mask bit per pixel with rows padded to 4 bytes: w = 16 gives (16 + 31) / 32 * 4 = 4 bytes
  // a row, 32 zero bytes for h = 8.
  if (icon) s.append(((size_t(w) + 31) / 32) * 4 * h, '\0');  // AND mask
  return s;
}

std::string bmpFile(int w, int h, uint32_t (*f)(int, int)) {
  std::string body = dib(w, h, 24, f);
  std::string s = "BM";
  // BITMAPFILEHEADER: file size is the 14-byte header plus the DIB, the two reserved words go in
  // as one zero 32-bit value, and pixels start at 14 + 40 since there is no colour table.
  put32(s, static_cast<uint32_t>(14 + body.size()));
  put32(s, 0);
  put32(s, 14 + 40);
  return s + body;
}

std::string icoFile(int w, int h, uint32_t (*f)(int, int)) {
  std::string body = dib(w, h, 32, f, true);
  std::string s;
  // ICONDIR of reserved 0, type 1 and count 1, then one 16-byte entry: width, height, colour count
  // 0, reserved 0, planes 1, 32 bits, DIB size, and offset 6 + 16 past the directory and the
  // entry.
  put16(s, 0);
  put16(s, 1);
  put16(s, 1);
  s.push_back(static_cast<char>(w));
  s.push_back(static_cast<char>(h));
  s.push_back(0);
  s.push_back(0);
  put16(s, 1);
  put16(s, 32);
  put32(s, static_cast<uint32_t>(body.size()));
  put32(s, 6 + 16);
  return s + body;
}

// Colours are 0xRRGGBB: red for x below 8, blue from 8 on, so a 16-wide picture splits into two
// halves.
uint32_t redLeftBlueRight(int x, int) { return x < 8 ? 0xFF0000 : 0x0000FF; }

void expectNear(const Image& img, int x, int y, uint32_t rgb) {
  // Image.rgb holds top-down rows of three bytes, red then green then blue; the tolerance of 40
  // allows for JPEG loss.
  const uint8_t* p = img.rgb.data() + (size_t(y) * img.width + x) * 3;
  EXPECT_NEAR(p[0], (rgb >> 16) & 0xFF, 40) << x << "," << y;
  EXPECT_NEAR(p[1], (rgb >> 8) & 0xFF, 40) << x << "," << y;
  EXPECT_NEAR(p[2], rgb & 0xFF, 40) << x << "," << y;
}

TEST(MapiPicture, SniffsByLeadingBytes) {
  // Sniffing looks only at leading bytes, so PNG and GIF are named even though decoding them fails
  // below.
  const std::pair<std::string, ImageFormat> cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), ImageFormat::Jpeg},
      {"BM\x10\x00", ImageFormat::Bmp},
      {std::string("\x00\x00\x01\x00", 4), ImageFormat::Ico},
      {std::string("\x00\x00\x00\x0CjP  ", 8), ImageFormat::Unknown},  // JPEG 2000
      {"\x89PNG\r\n", ImageFormat::Png},
      {"GIF89a", ImageFormat::Gif},
      {"x", ImageFormat::Unknown},
      {"", ImageFormat::Unknown},
  };
  for (const auto& [bytes, format] : cases) EXPECT_EQ(sniffImage(bytes), format) << imageFormatName(format);
}

TEST(MapiPicture, BitmapAndIconAreReencodedAsJpeg) {
  for (const std::string& picture : {bmpFile(16, 8, redLeftBlueRight), icoFile(16, 8, redLeftBlueRight)}) {
    SCOPED_TRACE(imageFormatName(sniffImage(picture)));
    Image src = decodeImage(picture);
    ASSERT_EQ(src.width, 16);
    ASSERT_EQ(src.height, 8);
    // Red at (0, 0) and blue at (15, 7) show the decoder turned the bottom-up rows the right way
    // up.
    expectNear(src, 0, 0, 0xFF0000);
    expectNear(src, 15, 7, 0x0000FF);
    Bytes jpeg = pictureToJpeg(picture);
    EXPECT_EQ(sniffImage(jpeg), ImageFormat::Jpeg);
    Image back = decodeImage(jpeg);
    EXPECT_EQ(back.width, 16);
    EXPECT_EQ(back.height, 8);
    // After the JPEG round trip the points checked lie away from the split at x = 8, where
    // compression blends the colours.
    expectNear(back, 2, 3, 0xFF0000);
    expectNear(back, 13, 4, 0x0000FF);
    // pictureInOwnFormat hands back bitmap and icon bytes unchanged.
    EXPECT_EQ(pictureInOwnFormat(picture), picture);
  }
}

TEST(MapiPicture, UndecodablePicturesRaise) {
  std::string bmp = bmpFile(4, 4, redLeftBlueRight);
  // Unsupported or unrecognised bytes raise MAPI_E_INVALID_PARAMETER; recognised but broken data
  // raises MAPI_E_CORRUPT_DATA: a JPEG marker followed by junk, a bitmap short by 5 bytes or cut
  // inside its headers, and an icon directory that counts one entry but holds none.
  const std::pair<std::string, uint32_t> cases[] = {
      {"\x89PNG\r\n\x1A\n", MAPI_E_INVALID_PARAMETER},
      {"GIF89a....", MAPI_E_INVALID_PARAMETER},
      {"hello", MAPI_E_INVALID_PARAMETER},
      {std::string("\xFF\xD8\xFF\xE0 garbage", 12), MAPI_E_CORRUPT_DATA},
      {bmp.substr(0, bmp.size() - 5), MAPI_E_CORRUPT_DATA},
      {bmp.substr(0, 20), MAPI_E_CORRUPT_DATA},
      {std::string("\x00\x00\x01\x00\x01\x00", 6), MAPI_E_CORRUPT_DATA},
  };
  for (const auto& [bytes, code] : cases) {
    try {
      decodeImage(bytes);
      ADD_FAILURE() << "decoded " << toHex(bytes);
    } catch (const MapiError& e) {
      EXPECT_EQ(e.code(), code) << e.what();
    }
    // The check that keeps a picture's own bytes fails alike.
    try {
      pictureInOwnFormat(bytes);
      ADD_FAILURE() << "kept " << toHex(bytes);
    } catch (const MapiError& e) {
      EXPECT_EQ(e.code(), code) << e.what();
    }
  }
  // A JPEG cut before its image data.
  const Bytes jpeg = pictureToJpeg(bmp);
  // A whole JPEG is kept byte for byte.
  EXPECT_EQ(pictureInOwnFormat(jpeg), jpeg);
  EXPECT_THROW(pictureInOwnFormat(jpeg.substr(0, 40)), MapiError);
  EXPECT_THROW(decodeImage(jpeg.substr(0, 40)), MapiError);
}

TEST(MapiPicture, Base64) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\xFF\xD8\xFB", 3), "/9j7"},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(base64Encode(raw), text);
    EXPECT_EQ(base64Decode(text), raw);
  }
  // Rejected: a length that is not a multiple of 4, a character outside the alphabet, padding
  // before data, and padding alone.
  for (const char* bad : {"Zg=", "Zm9", "Zm9v!A==", "Z=9v", "===="}) EXPECT_THROW(base64Decode(bad), MapiError) << bad;
}

TEST(MapiPicture, ContactPictureRoundTrip) {
  // A profile must be created and logged on in the isolated MAPI root before the default store's
  // contacts folder can be opened.
  testsupport::IsolatedEnv iso;
  Environment env(iso.mapiRoot());
  env.writeOutlookInfo(Environment::standardOutlook());
  createProfile(env, "Outlook", true);
  Session s(iso.mapiRoot());
  s.logonInfo().profileName = "Outlook";
  s.logon();
  Folder contacts = s.openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);

  // JPEG bytes are stored exactly; a bitmap becomes a JPEG before it is stored.
  Bytes jpeg = pictureToJpeg(bmpFile(16, 8, redLeftBlueRight));
  // The plain attachment added first must survive picture loading; the table later counts it and
  // the one photo as two rows.
  Message m = contacts.createMessage("IPM.Contact");
  Attachment other = m.createAttachment();
  other.setData("keep me");
  // loadContactPicture refuses non-JPEG bytes, so callers convert with pictureToJpeg first.
  EXPECT_THROW(m.loadContactPicture(bmpFile(4, 4, redLeftBlueRight)), MapiError);
  m.loadContactPicture(pictureToJpeg(icoFile(16, 8, redLeftBlueRight)));
  // The second load replaces the first picture, so only one attachment is flagged as the contact
  // photo.
  m.loadContactPicture(jpeg);  // replaces the first picture
  m.saveChanges();

  Message r = s.openDefaultMsgStore().openMessage(m.entryId());
  EXPECT_EQ(r.saveContactPicture(), jpeg);
  EXPECT_TRUE(r.getBoolean(NPR_CONTACT_HASPICTURE));
  Table t = r.attachmentTable();
  t.setColumns({PR_ATTACH_NUM, PR_ATTACHMENT_CONTACTPHOTO});
  t.open();
  int photos = 0;
  for (t.first(); !t.eof(); t.next()) photos += t.fieldAsBoolean(PR_ATTACHMENT_CONTACTPHOTO) ? 1 : 0;
  EXPECT_EQ(photos, 1);
  EXPECT_EQ(t.rowCount(), 2);
  // Decoding after a Base64 round trip shows the stored bytes are still the 16-wide JPEG.
  Image img = decodeImage(base64Decode(base64Encode(r.saveContactPicture())));
  EXPECT_EQ(img.width, 16);

  Message none = contacts.createMessage("IPM.Contact");
  // A contact with no picture yields an empty string rather than an error.
  EXPECT_EQ(none.saveContactPicture(), "");
}

}  // namespace
