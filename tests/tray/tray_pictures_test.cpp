// The embedded status pictures decode to the drawing the tray promises, and
// broken PNG bytes come back as an error instead of a picture.
#include "tray_pictures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::shell {
namespace {

using Rgba = std::array<int, 4>;

Rgba pixel(const TrayPicture& picture, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 4;
  return {picture.rgba[at], picture.rgba[at + 1], picture.rgba[at + 2], picture.rgba[at + 3]};
}

void expect_near(const Rgba& got, const Rgba& want, int tolerance, const char* what) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_LE(std::abs(got[i] - want[i]), tolerance)
        << what << ": channel " << i << " is " << got[i] << ", want about " << want[i];
  }
}

StatusPicture decoded_sizes(Health health) {
  DecodedStatusPicture result = decode_status_picture(health);
  EXPECT_TRUE(result.picture) << result.error;
  return result.picture.value_or(StatusPicture{});
}

// The 32 px picture, the largest size.
TrayPicture decoded(Health health) {
  StatusPicture sizes = decoded_sizes(health);
  return sizes.empty() ? TrayPicture{} : sizes.back();
}

constexpr int kDotCentre = 24;  // pixel whose centre is 7.5 px from right and bottom

TEST(StatusPictures, EachLevelIsTheMarkWithItsDotColour) {
  struct Case {
    Health health;
    Rgba dot;
  };
  const Case cases[] = {
      {Health::grey, {0x8A, 0x7D, 0x75, 255}},
      {Health::green, {0x4F, 0x6B, 0x50, 255}},
      {Health::yellow, {0xA4, 0x7B, 0x3A, 255}},
      {Health::red, {0xA8, 0x54, 0x3A, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(health_name(c.health)));
    const TrayPicture picture = decoded(c.health);
    ASSERT_EQ(picture.width, 32);
    ASSERT_EQ(picture.height, 32);
    ASSERT_EQ(picture.rgba.size(), 32u * 32u * 4u);
    expect_near(pixel(picture, kDotCentre, kDotCentre), c.dot, 2, "dot centre");
    expect_near(pixel(picture, 1, 16), {0xF7, 0xF1, 0xE8, 255}, 2, "ground");
    EXPECT_LT(pixel(picture, 0, 0)[3], 128) << "corners are rounded off";
    EXPECT_LT(pixel(picture, 31, 31)[3], 128) << "corners are rounded off";
    // The tallest bar of the mark, in the rose accent.
    expect_near(pixel(picture, 22, 14), {0xC1, 0x7C, 0x74, 255}, 2, "mark");
  }
}

TEST(StatusPictures, LevelsDifferOnlyInTheDot) {
  const TrayPicture grey = decoded(Health::grey);
  for (Health health : {Health::green, Health::yellow, Health::red}) {
    const TrayPicture other = decoded(health);
    ASSERT_EQ(other.rgba.size(), grey.rgba.size());
    int differing_outside_dot = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const double from_centre = std::hypot(x + 0.5 - 24.5, y + 0.5 - 24.5);
        if (from_centre > 5.5 && pixel(grey, x, y) != pixel(other, x, y)) ++differing_outside_dot;
      }
    }
    EXPECT_EQ(differing_outside_dot, 0) << health_name(health);
  }
}

// The smaller sizes are drawn for their size: the dot where the layout puts
// it, and everything but the dot's edge and the rounded corners on whole
// pixels, so a 16 px tray shows solid bars instead of a blurred 32 px copy.
TEST(StatusPictures, SmallerSizesAreCrispDrawingsOfTheSameDesign) {
  const Rgba ground = {0xF7, 0xF1, 0xE8, 255}, accent = {0xC1, 0x7C, 0x74, 255};
  struct Size {
    int size;
    double dot_centre;  // in pixel coordinates, as drawn
    double dot_radius;
    int tallest_bar_x;  // a column inside the tallest bar, above the dot
  };
  const Size sizes[] = {{16, 12.5, 2.5, 11}, {22, 17.0, 3.0, 15}, {24, 18.5, 3.5, 15}};
  const std::pair<Health, Rgba> levels[] = {{Health::grey, {0x8A, 0x7D, 0x75, 255}},
                                            {Health::green, {0x4F, 0x6B, 0x50, 255}},
                                            {Health::yellow, {0xA4, 0x7B, 0x3A, 255}},
                                            {Health::red, {0xA8, 0x54, 0x3A, 255}}};
  for (const auto& [health, dot] : levels) {
    const StatusPicture all = decoded_sizes(health);
    ASSERT_EQ(all.size(), kStatusPictureSizes.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].width, kStatusPictureSizes[i]);
      EXPECT_EQ(all[i].height, kStatusPictureSizes[i]);
    }
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(health_name(health)) + " at " + std::to_string(s.size));
      const TrayPicture* picture = size_for_room(all, s.size);
      ASSERT_TRUE(picture);
      ASSERT_EQ(picture->width, s.size);
      const int centre = static_cast<int>(s.dot_centre);  // a pixel well inside the dot
      expect_near(pixel(*picture, centre, centre), dot, 2, "dot centre");
      expect_near(pixel(*picture, 1, s.size / 2), ground, 0, "ground");
      expect_near(pixel(*picture, s.tallest_bar_x, s.size / 2), accent, 0, "tallest bar");
      int blurred = 0;
      for (int y = 0; y < s.size; ++y) {
        for (int x = 0; x < s.size; ++x) {
          const double from_dot = std::hypot(x + 0.5 - s.dot_centre, y + 0.5 - s.dot_centre);
          const bool corner = (x < 3 || x >= s.size - 3) && (y < 3 || y >= s.size - 3);
          if (corner || from_dot < s.dot_radius + 2) continue;
          const Rgba p = pixel(*picture, x, y);
          if (p != ground && p != accent) ++blurred;
        }
      }
      EXPECT_EQ(blurred, 0) << "pixels neither ground nor accent outside dot and corners";
    }
  }
}

TEST(StatusPictures, TheLargestSizeThatFitsTheRoomATrayOffers) {
  // Never one larger than the room: a tray draws it clipped (trayer at
  // height 32 offers 30). Below the smallest, the smallest, to be scaled.
  const StatusPicture all = decoded_sizes(Health::green);
  const std::pair<int, int> cases[] = {
      {0, 32},  {-1, 32}, {8, 16},  {16, 16}, {17, 16}, {18, 16}, {19, 16}, {21, 16},
      {22, 22}, {23, 22}, {24, 24}, {28, 24}, {30, 24}, {31, 24}, {32, 32}, {64, 32},
  };
  for (const auto& [offered, chosen] : cases) {
    const TrayPicture* picture = size_for_room(all, offered);
    ASSERT_TRUE(picture) << offered;
    EXPECT_EQ(picture->width, chosen) << "offered " << offered;
  }
  EXPECT_EQ(size_for_room({}, 22), nullptr);
}

TEST(StatusPictures, BrokenBytesAreAnErrorNotAPicture) {
  const auto png = status_picture_png(Health::green);
  const std::vector<std::uint8_t> whole(png.begin(), png.end());
  std::vector<std::uint8_t> flipped_pixels = whole;
  flipped_pixels[flipped_pixels.size() - 20] ^= 0xFF;  // inside the image data / its checksum
  std::vector<std::uint8_t> bad_signature = whole;
  bad_signature[1] = 'X';
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"signature only", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 8)},
      {"cut in the middle", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"not a PNG", bad_signature},
      {"damaged image data", flipped_pixels},
  };
  for (const Case& c : cases) {
    const DecodedPicture result = decode_png(c.bytes);
    EXPECT_FALSE(result.picture) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace vantrel::shell
