// The demo phone's pictures: they decode and show the screen's state.
#include <gtest/gtest.h>

#include "phone.h"
#include "screen_image.h"
#include "support/demo.h"
#include "support/jpeg.h"
#include "tools.h"

namespace vt {
namespace {

using test::decodeJpeg;
using test::jsonObject;
using test::Picture;

TEST(DemoScreenImage, PicturesDecodeAndShowTheState) {
  Phone phone = newPhone();
  callTool(phone, "open_app", jsonObject(R"({"name":"Settings"})"));
  Screen on = screenOf(phone);
  callTool(phone, "tap", jsonObject(R"({"text":"Wi-Fi"})"));
  Screen off = screenOf(phone);

  auto pictureOn = decodeJpeg(screenJpeg(on));
  auto pictureOff = decodeJpeg(screenJpeg(off));
  ASSERT_TRUE(pictureOn && pictureOff);
  EXPECT_EQ(pictureOn->width, screenWidth);
  EXPECT_EQ(pictureOn->height, screenHeight);
  EXPECT_EQ(pictureOn->components, 3);

  // The Wi-Fi switch's track, left of its knob when on: green when on, grey when off.
  const Item& wifi = on.list.front();
  int x = wifi.x + wifi.width - 57, y = wifi.y + wifi.height / 2;
  auto [r1, g1, b1] = pictureOn->at(x, y);
  auto [r2, g2, b2] = pictureOff->at(x, y);
  EXPECT_GT(g1, r1 + 60) << r1 << "," << g1 << "," << b1;
  EXPECT_LT(std::abs(r2 - g2), 30) << r2 << "," << g2 << "," << b2;

  // Dark mode darkens the whole page.
  callTool(phone, "tap", jsonObject(R"({"text":"Dark Mode"})"));
  auto dark = decodeJpeg(screenJpeg(screenOf(phone)));
  ASSERT_TRUE(dark);
  EXPECT_GT(pictureOn->at(180, 36)[0], 200);
  EXPECT_LT(dark->at(180, 36)[0], 60);

  EXPECT_FALSE(decodeJpeg("not a picture"));
}

// Whether the row between `top` and `bottom` has text-dark pixels between `left` and `right`.
bool hasInk(const Picture& picture, int left, int right, int top, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (picture.at(x, y)[0] < 100) return true;
  return false;
}

TEST(DemoScreenImage, ALabelOnlyRowUsesTheWholeWidth) {
  Phone phone = newPhone();
  callTool(phone, "open_app", jsonObject(R"({"name":"Photos"})"));
  callTool(phone, "tap", jsonObject(R"({"text":"Beach"})"));
  Screen screen = screenOf(phone);
  const Item& row = screen.list.back();
  ASSERT_EQ(row.label, "Swipe left or right for more");
  ASSERT_TRUE(row.visible);
  auto picture = decodeJpeg(screenJpeg(screen));
  ASSERT_TRUE(picture);
  // The label runs past the 150 points it was once cut at ("Swipe left or ri...") and ends
  // well before the row's right edge.
  EXPECT_TRUE(hasInk(*picture, 180, 215, row.y + 10, row.y + row.height - 10));
  EXPECT_FALSE(hasInk(*picture, 280, 340, row.y + 10, row.y + row.height - 10));
}

}  // namespace
}  // namespace vt
