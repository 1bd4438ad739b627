// The monitors as a private X server's RandR lists them: the output's EDID
// hashed for the id (its name without one), the made-up monitors after the
// ones on an output, and the desktop's work area cut to each frame.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

#include <Pemma/Settings/ConnectedMonitors.hpp>
#include <platform/sha256.hpp>

#include "private_x.hpp"

namespace {

using pemma::Rect;

TEST(ConnectedMonitors, TheIdIsTheEdidsHashAndMadeUpMonitorsComeAfterTheOutputsOwn) {
  tw_test::PrivateX x("1600x1000x24");
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  Display* d = x.x();
  Window root = DefaultRootWindow(d);

  // Xvfb's one output, no EDID: its name is the id.
  auto monitors = pemma::connectedMonitors(d);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].name, "screen");
  EXPECT_EQ(monitors[0].id, "screen");
  EXPECT_EQ(monitors[0].frame, (Rect{0, 0, 1600, 1000}));
  EXPECT_EQ(monitors[0].workArea, monitors[0].frame) << "no desktop names a work area";

  // An EDID on the output: the id is its hash, whatever the port's name.
  std::string edid(128, '\0');
  for (std::size_t i = 0; i < edid.size(); ++i) edid[i] = char(i * 7);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  ASSERT_GT(resources->noutput, 0);
  XRRChangeOutputProperty(d, resources->outputs[0], XInternAtom(d, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(edid.data()), int(edid.size()));
  XRRFreeScreenResources(resources);
  // A monitor a program made up, which the server lists before the output's.
  XRRMonitorInfo* side = XRRAllocateMonitor(d, 0);
  side->name = XInternAtom(d, "side", False);
  side->x = 0, side->y = 500, side->width = 800, side->height = 500, side->mwidth = 200, side->mheight = 125;
  XRRSetMonitor(d, root, side);
  XFree(side);
  // The desktop's work area: a 30-point panel at the top.
  const long area[4] = {0, 30, 1600, 970};
  XChangeProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XSync(d, False);

  monitors = pemma::connectedMonitors(d);
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].name, "screen") << "the output's monitor first";
  EXPECT_EQ(monitors[0].id, platform::sha256::hex(edid));
  EXPECT_EQ(monitors[0].id.size(), 64u);
  EXPECT_EQ(monitors[0].workArea, (Rect{0, 30, 1600, 970}));
  EXPECT_EQ(monitors[1].name, "side");
  EXPECT_EQ(monitors[1].id, "side");
  EXPECT_EQ(monitors[1].frame, (Rect{0, 500, 800, 500}));
  EXPECT_EQ(monitors[1].workArea, monitors[1].frame) << "the panel is not on it";
}

}  // namespace
