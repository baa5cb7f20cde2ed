#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "capture/support/private_servers.h"
#include "capture/support/x_painter.h"
// Last: Xlib's macros.
#include "platform/capture/x11_support.h"

namespace {

using platform::capture::x11::ImageGrabber;

class ImageGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  }

  // The requests `grab` sends on the grabber's connection.
  static unsigned long requestsOf(Display* display, ImageGrabber& grabber, bool& ok) {
    const unsigned long before = NextRequest(display);
    ok = grabber.grab();
    return NextRequest(display) - before;
  }

  static uint32_t pixel(const ImageGrabber& grabber, int x, int y) {
    uint32_t bgrx;
    std::memcpy(&bgrx, grabber.row(y) + static_cast<size_t>(x) * 4, 4);
    return bgrx & 0xffffff;
  }
};

}  // namespace

// The server writes a picture into the shared memory through its own mapping and faults in each
// page it writes first: one request for a whole fresh 1080p buffer held the server, and with it
// every repaint of the application's windows, for tens of milliseconds. Such a buffer is filled
// in bounded bands first; a buffer the server has filled is read in one request, and one whose
// pages were given back is filled in bands again. Every picture is the screen as it is at the
// grab, read whole.
TEST_F(ImageGrabberTest, FreshMemoryIsFilledInBoundedBandsAndEveryPictureIsReadWhole) {
  testsupport::PrivateDisplay screen(1920, 1080);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  painter.fill({0, 0, 1920, 540, 0x2060a0});
  painter.fill({0, 540, 1920, 540, 0xa06020});

  platform::capture::x11::DisplayPtr display = platform::capture::x11::openDisplay();
  ASSERT_TRUE(display);
  const auto monitors = platform::capture::x11::readMonitors(display.get());
  ASSERT_FALSE(monitors.empty());
  ImageGrabber grabber(display.get(), monitors.front());
  ASSERT_EQ(grabber.create(), 0);

  const size_t bytes = static_cast<size_t>(1920) * 4 * 1080;
  const unsigned long bands = (bytes + ImageGrabber::kColdBandBytes - 1) / ImageGrabber::kColdBandBytes;
  bool ok = false;
  // At least as many band requests as the bound allows, then the whole picture in one.
  EXPECT_GE(requestsOf(display.get(), grabber, ok), bands + 1) << "a fresh buffer filled in one request";
  ASSERT_TRUE(ok);
  EXPECT_EQ(pixel(grabber, 0, 0), 0x2060a0u);
  EXPECT_EQ(pixel(grabber, 1919, 539), 0x2060a0u);
  EXPECT_EQ(pixel(grabber, 0, 540), 0xa06020u);
  EXPECT_EQ(pixel(grabber, 1919, 1079), 0xa06020u);

  painter.fill({0, 0, 1920, 1080, 0x10c040});
  EXPECT_EQ(requestsOf(display.get(), grabber, ok), 1u) << "a filled buffer is read in one request";
  ASSERT_TRUE(ok);
  EXPECT_EQ(pixel(grabber, 960, 100), 0x10c040u);
  EXPECT_EQ(pixel(grabber, 960, 1000), 0x10c040u);

  grabber.releasePages();
  painter.fill({0, 0, 1920, 1080, 0x8020c0});
  EXPECT_GE(requestsOf(display.get(), grabber, ok), bands + 1) << "released pages filled in one request";
  ASSERT_TRUE(ok);
  EXPECT_EQ(pixel(grabber, 0, 0), 0x8020c0u);
  EXPECT_EQ(pixel(grabber, 1919, 1079), 0x8020c0u);
  grabber.detach();
}
