/*
 * Passes page operations on to a WebViewImpl, which clones share, and ties the native view to the
 * widget's life in the scene. The constructor attaches the widget to the impl and the destructor
 * detaches it. Entering and leaving the scene show and hide the native view, while a resize or a
 * move only marks the transform dirty and leaves the frame update to the next draw.
 */
#include "cocos2d/ui/WebView.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerCustom.h"
#include "cocos2d/ui/WebViewImpl.h"

#include <new>

namespace cocos2d {
namespace experimental {
namespace ui {

namespace {
// What the window view dispatches after a size change.
constexpr const char* kWindowResizedEvent = "glview_window_resized";
} // namespace

WebView* WebView::create()
{
    std::shared_ptr<WebViewImpl> impl = WebViewImpl::create();
    if (!impl)
        return nullptr;
    auto* view = new (std::nothrow) WebView(std::move(impl));
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    // Also reached with a null view, which delete accepts. After a failed init the destructor
    // still detaches the widget from the impl.
    delete view;
    return nullptr;
}

// The impl must not be null: create checks it first, and clone passes the one it already uses.
WebView::WebView(std::shared_ptr<WebViewImpl> impl) : _impl(std::move(impl)) { _impl->attach(this); }

WebView::~WebView()
{
    // The listener's lambda holds this, so it must be gone before the widget is. It is null when
    // init failed or found no dispatcher.
    if (_resizeListener && _eventDispatcher)
        _eventDispatcher->removeEventListener(_resizeListener);
    _impl->detach(this);
}

bool WebView::init()
{
    if (!Widget::init())
        return false;
    if (_eventDispatcher) {
        _resizeListener = _eventDispatcher->addCustomEventListener(kWindowResizedEvent,
                                                                   [this](EventCustom*) { markTransformDirty(); });
    }
    return true;
}

void WebView::loadURL(const std::string& url, bool cleanCachedData)
{
    assertOnCocosThread();
    _impl->loadURL(url, cleanCachedData);
}

void WebView::loadFile(const std::string& fileName)
{
    assertOnCocosThread();
    _impl->loadFile(fileName);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    assertOnCocosThread();
    _impl->loadHTMLString(html, baseURL);
}

void WebView::evaluateJS(const std::string& script)
{
    assertOnCocosThread();
    _impl->evaluateJS(script);
}

void WebView::setBounces(bool bounces)
{
    assertOnCocosThread();
    _impl->setBounces(bounces);
}

void WebView::setFocus(bool focus)
{
    assertOnCocosThread();
    _impl->setFocus(focus);
}

void WebView::setScalesPageToFit(bool) { assertOnCocosThread(); }

void WebView::setTrustedOrigins(const std::vector<std::string>& addresses)
{
    assertOnCocosThread();
    _impl->setTrustedOrigins(addresses);
}

// A widget made visible outside the running scene only stores the flag; onEnter reads it and shows
// the native view then.
void WebView::setVisible(bool visible)
{
    Widget::setVisible(visible);
    if (!visible || isRunning())
        _impl->setVisible(visible);
}

void WebView::onEnter()
{
    Widget::onEnter();
    // The window may have changed size while the widget was out of the scene.
    markTransformDirty();
    if (isVisible())
        _impl->setVisible(true);
}

// Hides the native view but leaves the widget's own visible flag alone, so entering again brings
// the page back.
void WebView::onExit()
{
    Widget::onExit();
    _impl->setVisible(false);
}

void WebView::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    Widget::draw(renderer, transform, flags);
    // The frame is recomputed only on draws that carry the dirty flag, not on every frame.
    if (flags & FLAGS_TRANSFORM_DIRTY)
        _impl->updateFrame();
}

// The copy attaches itself to the same impl and registers its own resize listener. Its callbacks
// are copied as they are now; setting one later on either widget does not reach the other.
// Visibility goes through the base class because this class's setVisible passes a false on even
// outside a scene, which would reach the shared impl.
WebView* WebView::clone()
{
    assertOnCocosThread();
    auto* copy = new (std::nothrow) WebView(_impl);
    if (!copy || !copy->init()) {
        delete copy;
        return nullptr;
    }
    copy->autorelease();
    copy->_onShouldStartLoading = _onShouldStartLoading;
    copy->_onDidFinishLoading = _onDidFinishLoading;
    copy->_onDidFailLoading = _onDidFailLoading;
    copy->_onJSCallback = _onJSCallback;
    copy->setAnchorPoint(getAnchorPoint());
    copy->setPosition(getPosition());
    copy->setContentSize(getContentSize());
    // Not in a scene yet: the node flag only, the native view is left as it is.
    copy->Widget::setVisible(isVisible());
    return copy;
}

} // namespace ui
} // namespace experimental
} // namespace cocos2d
