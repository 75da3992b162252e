#include "cocos2d/platform/linux/WebKitGtkWindowView.h"

#include "cocos2d/platform/Application.h"
#include "cocos2d/platform/desktop/GLFWViewImpl.h"
#include "cocos2d/platform/linux/GLibMainContext.h"

namespace cocos2d {
namespace experimental {
namespace ui {

// cocos thread
void InstallWebKitGtkInWindowView(GLFWViewImpl& view, Application& app, tWebKitGtkOptions options)
{
    // The application keeps a pointer to its sleep for as long as it runs: one for the
    // whole process.
    static CGLibRunLoopWaiter s_waiter;
    InstallWebKitGtkWebView(
        [] {
            const GLFWViewImpl* current = GLFWViewImpl::getCurrentView();
            return current ? current->getX11Window() : 0ul;
        },
        std::move(options));
    view.setPollEventsHook([] { PumpGLibEvents(); });
    app.setRunLoopWaiter(&s_waiter);
}

} // namespace ui
} // namespace experimental
} // namespace cocos2d
