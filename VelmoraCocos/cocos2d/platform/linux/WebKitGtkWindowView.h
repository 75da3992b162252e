// The web view in the desktop window view: what start-up calls once the window view
// exists, so that the front end's page shows in it.
// - web views embed into the current window view's X11 window (the one alive when each
//   web view is made);
// - the window view's pollEvents pumps GLib's main context after the window library's
//   events (PumpGLibEvents), which delivers everything WebKitGTK reports;
// - the run loop sleeps in GLib (CGLibRunLoopWaiter), so that a reply from the web
//   engine ends the idle sleep instead of waiting out the frame.
// Cocos thread only, before Application::run starts its loop (from
// applicationDidFinishLaunching at the latest).
#pragma once

#include "cocos2d/platform/linux/WebKitGtkBackend.h"

namespace cocos2d {

class Application;
class GLFWViewImpl;

namespace experimental {
namespace ui {

void InstallWebKitGtkInWindowView(GLFWViewImpl& view, Application& app, tWebKitGtkOptions options = {});

} // namespace ui
} // namespace experimental
} // namespace cocos2d
