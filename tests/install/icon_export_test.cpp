// The desktop icon export: the colour icon drawn the right way up, its clear pixels kept
// clear, scaled pixel for pixel to whole multiples, and refusals that leave no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/pm.h"
#include "platform/view_qt/qt_view.h"

namespace {

namespace fs = std::filesystem;

// A 4 x 4 icon drawn top row first: a hex digit is a palette index, '.' is clear.
constexpr std::array<const char*, 4> kPicture = {
    "0123",
    "4567",
    "89AB",
    "CDE.",
};

ULONG Colour(int index) {  // sixteen colours, each channel telling the index apart
  return static_cast<ULONG>((index * 16) << 16 | (255 - index * 16) << 8 | (index * 7));
}

// The icon in the resource layout: rows bottom-up, AND mask rows then XOR mask rows, two
// pixels a byte with the left one in the high nibble.
struct SmallIcon {
  std::array<ULONG, 16> palette{};
  std::array<BYTE, 8> mask{};   // 1 byte a row (4 bits used), 4 AND rows then 4 XOR rows
  std::array<BYTE, 8> image{};  // 2 bytes a row
  POINTERDEF def{};

  SmallIcon() {
    for (int i = 0; i < 16; ++i) palette[i] = Colour(i);
    for (int top = 0; top < 4; ++top) {
      const int row = 3 - top;
      for (int x = 0; x < 4; ++x) {
        const char c = kPicture[top][x];
        if (c == '.') {
          mask[row] |= static_cast<BYTE>(0x80 >> x);
          continue;
        }
        const int index = std::stoi(std::string(1, c), nullptr, 16);
        image[row * 2 + x / 2] |= static_cast<BYTE>(x % 2 == 0 ? index << 4 : index);
      }
    }
    def = {4, 4, 0, 0, 4, palette.data(), mask.data(), image.data()};
  }
};

class IconExport : public testing::Test {
 protected:
  fs::path File(const std::string& name) { return dir_ / name; }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_ = [] {
    std::string pattern = (fs::temp_directory_path() / "quillmar-icons-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()) ? pattern : "");
  }();
};

TEST_F(IconExport, WholeMultiplesRepeatEachPixelExactly) {
  const SmallIcon icon;
  for (const int size : {4, 8, 12, 64}) {
    SCOPED_TRACE(size);
    const fs::path png = File("icon" + std::to_string(size) + ".png");
    ASSERT_TRUE(ExportPointerPng(&icon.def, size, png.c_str()));
    QImage out;
    ASSERT_TRUE(out.load(QString::fromStdString(png.string()), "PNG"));
    ASSERT_EQ(out.width(), size);
    ASSERT_EQ(out.height(), size);
    const int factor = size / 4;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const char c = kPicture[y / factor][x / factor];
        const QRgb pixel = out.pixel(x, y);
        if (c == '.') {
          ASSERT_EQ(qAlpha(pixel), 0) << x << "," << y;
        } else {
          const ULONG want = Colour(std::stoi(std::string(1, c), nullptr, 16));
          ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
          ASSERT_EQ(pixel & 0xFFFFFFu, want) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(IconExport, SizesBetweenMultiplesKeepTheColoursAwayFromTheSeams) {
  const SmallIcon icon;
  const fs::path png = File("icon6.png");
  ASSERT_TRUE(ExportPointerPng(&icon.def, 6, png.c_str()));
  QImage out;
  ASSERT_TRUE(out.load(QString::fromStdString(png.string()), "PNG"));
  ASSERT_EQ(out.size(), QSize(6, 6));
  // Each corner pixel lies inside one source pixel's block.
  EXPECT_EQ(out.pixel(0, 0) & 0xFFFFFFu, Colour(0));
  EXPECT_EQ(out.pixel(5, 0) & 0xFFFFFFu, Colour(3));
  EXPECT_EQ(out.pixel(0, 5) & 0xFFFFFFu, Colour(0xC));
  EXPECT_EQ(qAlpha(out.pixel(5, 5)), 0);
}

TEST_F(IconExport, RefusesWhatItCannotDrawAndWritesNothing) {
  const SmallIcon icon;
  POINTERDEF monochrome = icon.def;
  monochrome.cBitCount = 1;
  POINTERDEF oblong = icon.def;
  oblong.cy = 2;
  POINTERDEF noImage = icon.def;
  noImage.pbImage = nullptr;
  struct Case {
    const char* name;
    const POINTERDEF* pointer;
    int size;
    fs::path path;
  } cases[] = {
      {"no icon", nullptr, 32, File("a.png")},
      {"size 0", &icon.def, 0, File("b.png")},
      {"size too large", &icon.def, 5000, File("c.png")},
      {"not 16 colours", &monochrome, 32, File("d.png")},
      {"not square", &oblong, 32, File("e.png")},
      {"no image bits", &noImage, 32, File("f.png")},
      {"directory missing", &icon.def, 32, File("missing/g.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ExportPointerPng(c.pointer, c.size, c.path.c_str()));
    EXPECT_FALSE(fs::exists(c.path));
  }
  EXPECT_FALSE(ExportPointerPng(&icon.def, 32, nullptr));
  EXPECT_FALSE(ExportPointerPng(&icon.def, 32, ""));
}

}  // namespace
