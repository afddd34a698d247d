// zerovanta panel --screenshot: the dialog opened through the registry, COM and controlPanel in a
// program of its own, drawn headless and saved. Without a daemon the program simulates the mixer.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>

#include "child_process.h"
#include "temp_root.h"

namespace {

struct Picture {
  int width = 0, height = 0;
};

Picture pictureSize(const std::string &path) {
  cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
  Picture p;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    p.width = cairo_image_surface_get_width(surface);
    p.height = cairo_image_surface_get_height(surface);
  }
  cairo_surface_destroy(surface);
  return p;
}

TEST(PanelCommand, ScreenshotsOfAPageAreWrittenAtTheDialogsSize) {
  zvtest::TempRoot root;
  zvtest::ChildProcess registration(zvtest::siblingProgram("zerovanta"), {"register"});
  ASSERT_EQ(registration.wait(), 0);
  for (const char *page : {"0", "3"}) {
    const std::string picture = root.hostPath(std::string("page") + page + ".png");
    zvtest::ChildProcess panel(zvtest::siblingProgram("zerovanta"), {"panel", "--screenshot", picture, "--page", page});
    ASSERT_EQ(panel.wait(60000), 0) << "page " << page;
    const Picture p = pictureSize(picture);
    EXPECT_EQ(p.width, 669);
    EXPECT_EQ(p.height, 327);
  }
}

TEST(PanelCommand, BadArgumentsAreAUsageError) {
  zvtest::TempRoot root;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"panel", "--page", "1"}, {"panel", "--screenshot", "x.png", "--page", "4"}, {"panel", "--bogus"}}) {
    zvtest::ChildProcess panel(zvtest::siblingProgram("zerovanta"), args);
    EXPECT_EQ(panel.wait(), 2) << args.back();
  }
}

TEST(PanelCommand, AnUnregisteredDriverFailsCleanly) {
  zvtest::TempRoot root;
  zvtest::ChildProcess panel(zvtest::siblingProgram("zerovanta"), {"panel", "--screenshot", root.hostPath("x.png")});
  EXPECT_EQ(panel.wait(60000), 1);
}

}  // namespace
