#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace launcher_test {
namespace {

namespace kl = kelvast::launcher;

struct Blob {
  const unsigned char* data;
  std::size_t size;
  std::uint32_t U32(std::size_t at) const {
    EXPECT_LE(at + 4, size);
    return at + 4 > size ? 0
                         : static_cast<std::uint32_t>(data[at]) | data[at + 1] << 8 | data[at + 2] << 16 |
                               static_cast<std::uint32_t>(data[at + 3]) << 24;
  }
  std::uint16_t U16(std::size_t at) const {
    EXPECT_LE(at + 2, size);
    return at + 2 > size ? 0 : static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
  }
  std::string Tag(std::size_t at) const {
    return at + 4 > size ? "" : std::string(reinterpret_cast<const char*>(data + at), 4);
  }
};

Blob Find(plat::LPCSTR type, plat::LPCSTR name) {
  const plat::Resource* entry = plat::FindResourceEntry(type, name);
  EXPECT_NE(entry, nullptr) << type;
  if (entry == nullptr) {
    return {nullptr, 0};
  }
  return {static_cast<const unsigned char*>(entry->data), entry->size};
}

constexpr int kUnset = -1;

// Decodes one run-length encoded frame onto `picture` (rows from the bottom
// up, as stored). Pixels the frame does not reach keep their value, so a key
// frame is decoded onto an unset picture and a delta frame onto the one
// before it. False when the frame leaves the picture, uses a colour outside
// the palette or does not end with 0 1.
bool DecodeRle8(const Blob& clip, std::size_t at, std::size_t length, int width, int height,
                std::vector<int>& picture) {
  int x = 0;
  int row = 0;
  const std::size_t end = at + length;
  for (std::size_t i = at; i + 1 < end; i += 2) {
    const int count = clip.data[i];
    const int value = clip.data[i + 1];
    if (count > 0) {
      if (value >= 16 || row >= height || x + count > width) {
        return false;
      }
      for (int n = 0; n < count; ++n) {
        picture[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x++)] =
            value;
      }
    } else if (value == 0) {  // end of row
      x = 0;
      ++row;
    } else if (value == 1) {  // end of picture
      return i + 2 == end;
    } else if (value == 2) {  // move right and on by some rows
      if (i + 3 >= end) {
        return false;
      }
      x += clip.data[i + 2];
      row += clip.data[i + 3];
      i += 2;
      if (x > width || row >= height) {
        return false;
      }
    } else {
      return false;  // no literal runs in our clips
    }
  }
  return false;
}

using ResourcesTest = LauncherTest;

TEST_F(ResourcesTest, ClipIsAnRle8AviOf17FramesWithAnIndex) {
  const Blob clip = Find("AVI", plat::MAKEINTRESOURCEA(104));
  ASSERT_GT(clip.size, 200u);
  ASSERT_EQ(clip.Tag(0), "RIFF");
  EXPECT_EQ(clip.U32(4) + 8, clip.size);
  ASSERT_EQ(clip.Tag(8), "AVI ");

  // Top-level chunks and lists.
  std::map<std::string, std::size_t> at;  // list type or chunk id -> data offset
  for (std::size_t p = 12; p + 8 <= clip.size;) {
    const std::string id = clip.Tag(p);
    const std::uint32_t length = clip.U32(p + 4);
    at[id == "LIST" ? clip.Tag(p + 8) : id] = p + 8;
    p += 8 + length + (length & 1);
  }
  ASSERT_TRUE(at.count("hdrl") && at.count("movi") && at.count("idx1"));

  const std::size_t hdrl = at["hdrl"];
  ASSERT_EQ(clip.Tag(hdrl + 4), "avih");
  const std::size_t avih = hdrl + 12;
  EXPECT_EQ(clip.U32(avih + 0), 100000u);  // microseconds per frame
  EXPECT_EQ(clip.U32(avih + 16), 17u);     // frames
  EXPECT_EQ(clip.U32(avih + 24), 1u);      // streams
  EXPECT_EQ(clip.U32(avih + 32), 260u);
  EXPECT_EQ(clip.U32(avih + 36), 40u);
  const std::size_t strl = avih + clip.U32(hdrl + 8);
  ASSERT_EQ(clip.Tag(strl), "LIST");
  ASSERT_EQ(clip.Tag(strl + 8), "strl");
  ASSERT_EQ(clip.Tag(strl + 12), "strh");
  const std::size_t strh = strl + 20;
  EXPECT_EQ(clip.Tag(strh), "vids");
  EXPECT_EQ(clip.Tag(strh + 4), "RLE ");
  EXPECT_EQ(clip.U32(strh + 20), 1u);   // scale
  EXPECT_EQ(clip.U32(strh + 24), 10u);  // rate: 10 frames a second
  EXPECT_EQ(clip.U32(strh + 32), 17u);  // length
  const std::size_t strfChunk = strh + clip.U32(strl + 16);
  ASSERT_EQ(clip.Tag(strfChunk), "strf");
  const std::size_t strf = strfChunk + 8;
  EXPECT_EQ(clip.U32(strfChunk + 4), 40u + 16 * 4);
  EXPECT_EQ(clip.U32(strf + 4), 260u);
  EXPECT_EQ(clip.U32(strf + 8), 40u);
  EXPECT_EQ(clip.U16(strf + 14), 8u);   // bits per pixel
  EXPECT_EQ(clip.U32(strf + 16), 1u);   // BI_RLE8
  EXPECT_EQ(clip.U32(strf + 32), 16u);  // colours used

  // One index entry per frame, each naming a whole frame chunk in movi.
  const std::size_t movi = at["movi"];  // the "movi" tag; index offsets count from it
  const std::size_t moviEnd = movi + clip.U32(movi - 4);
  const std::size_t idx1 = at["idx1"];
  ASSERT_EQ(clip.U32(idx1 - 4), 17u * 16);
  std::size_t frames = 0;
  std::vector<int> picture(260 * 40, kUnset);
  std::vector<int> previous;
  for (std::size_t p = movi + 4; p + 8 <= moviEnd;) {
    const std::uint32_t length = clip.U32(p + 4);
    if (clip.Tag(p) == "00dc") {
      const std::size_t entry = idx1 + 16 * frames;
      EXPECT_EQ(clip.Tag(entry), "00dc");
      // The first frame is a whole picture; the others may hold changes only.
      const std::uint32_t flags = clip.U32(entry + 4);
      if (frames == 0) {
        EXPECT_EQ(flags, 0x10u) << "the first frame is a key frame";
      } else {
        EXPECT_TRUE(flags == 0 || flags == 0x10u) << "frame " << frames;
      }
      if (flags == 0x10u) {
        std::fill(picture.begin(), picture.end(), kUnset);
      }
      EXPECT_EQ(clip.U32(entry + 8), p - movi);
      EXPECT_EQ(clip.U32(entry + 12), length);
      EXPECT_TRUE(DecodeRle8(clip, p + 8, length, 260, 40, picture)) << "frame " << frames;
      EXPECT_EQ(std::count(picture.begin(), picture.end(), kUnset), 0) << "frame " << frames;
      if (frames > 0) {
        EXPECT_NE(picture, previous) << "frame " << frames << " shows the same as the one before";
      }
      previous = picture;
      ++frames;
    }
    p += 8 + length + (length & 1);
  }
  EXPECT_EQ(frames, 17u);
}

TEST_F(ResourcesTest, IconGroupsHoldOne32x32SixteenColourImage) {
  const Blob first = Find("ICON_GROUP", "AICON");
  const Blob second = Find("ICON_GROUP", "REALICON");
  ASSERT_EQ(first.size, second.size);
  ASSERT_EQ(std::memcmp(first.data, second.data, first.size), 0);
  const Blob& icon = first;
  ASSERT_GE(icon.size, 22u + 40);
  EXPECT_EQ(icon.U16(0), 0u);
  EXPECT_EQ(icon.U16(2), 1u);  // icon
  EXPECT_EQ(icon.U16(4), 1u);  // one image
  EXPECT_EQ(icon.data[6], 32);
  EXPECT_EQ(icon.data[7], 32);
  EXPECT_EQ(icon.data[8], 16);
  EXPECT_EQ(icon.U16(12), 4u);
  const std::uint32_t bytes = icon.U32(14);
  const std::uint32_t offset = icon.U32(18);
  ASSERT_EQ(offset + bytes, icon.size);
  EXPECT_EQ(icon.U32(offset), 40u);
  EXPECT_EQ(icon.U32(offset + 4), 32u);
  EXPECT_EQ(icon.U32(offset + 8), 64u);  // picture and mask
  EXPECT_EQ(icon.U16(offset + 14), 4u);
  EXPECT_EQ(icon.U32(offset + 16), 0u);  // not compressed
  // header, 16 colours, 32 rows of 16 bytes, mask of 32 rows of 4 bytes
  EXPECT_EQ(bytes, 40u + 64 + 512 + 128);
}

TEST_F(ResourcesTest, ProgressDialogTemplate) {
  const plat::Resource* entry = plat::FindResourceEntry("DIALOG", plat::MAKEINTRESOURCEA(102));
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->size, sizeof(plat::DialogTemplate));
  const auto& dialog = *static_cast<const plat::DialogTemplate*>(entry->data);
  EXPECT_EQ(dialog.style, 0x800008C0u);
  EXPECT_EQ(dialog.exStyle, 0u);
  EXPECT_EQ(std::vector<int>({dialog.x, dialog.y, dialog.cx, dialog.cy}), std::vector<int>({0, 0, 192, 60}));
  EXPECT_STREQ(dialog.title, "");
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_STREQ(dialog.fontName, "MS Sans Serif");
  ASSERT_EQ(dialog.controlCount, 2);
  const plat::DialogControl& animation = dialog.controls[0];
  EXPECT_EQ(animation.id, 1001);
  EXPECT_STREQ(animation.className, "SysAnimate32");
  EXPECT_STREQ(animation.text, "Animate1");
  EXPECT_EQ(animation.style, 0x50010003u);
  EXPECT_EQ(std::vector<int>({animation.x, animation.y, animation.cx, animation.cy}),
            std::vector<int>({0, 0, 192, 28}));
  const plat::DialogControl& bar = dialog.controls[1];
  EXPECT_EQ(bar.id, 1002);
  EXPECT_STREQ(bar.className, "msctls_progress32");
  EXPECT_STREQ(bar.text, "Progress1");
  EXPECT_EQ(bar.style, 0x50800001u);
  EXPECT_EQ(std::vector<int>({bar.x, bar.y, bar.cx, bar.cy}), std::vector<int>({4, 36, 184, 16}));
}

}  // namespace
}  // namespace launcher_test
