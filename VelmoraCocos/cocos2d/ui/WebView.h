// The web view widget: the front end's page in a native view over the GL surface.
// The page posts its commands as script messages, which reach onJsCallback; the client
// answers with evaluateJS. Wherever the widget sits in the scene, the native view covers
// the whole window. Showing takes effect only while the widget is in the running scene;
// hiding takes effect at once. Cocos thread only, callbacks included.
#pragma once

#include "cocos2d/ui/Widget.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cocos2d {

class EventListenerCustom;

namespace experimental {
namespace ui {

class WebViewImpl;

class WebView : public cocos2d::ui::Widget {
public:
    using ccWebViewShouldStartCallback = std::function<bool(WebView* sender, const std::string& url)>;
    using ccWebViewCallback = std::function<void(WebView* sender, const std::string& url)>;
    using ccWebViewFailCallback = std::function<void(WebView* sender, const std::string& url, int code)>;
    using ccWebViewJSCallback = std::function<void(WebView* sender, const std::string& message)>;

    // Autoreleased; null when no web engine can run (no display, no backend installed).
    static WebView* create();

    void loadURL(const std::string& url, bool cleanCachedData = false);
    // Drops everything from the first '?' on and loads the file found for the rest.
    void loadFile(const std::string& fileName);
    // Offered; the client does not use it.
    void loadHTMLString(const std::string& html, const std::string& baseURL = std::string());
    void evaluateJS(const std::string& script);
    // Stored; it has no visible effect here.
    void setBounces(bool bounces);
    // true: the page takes the keyboard; false: the GL surface gets it back.
    void setFocus(bool focus);
    // Accepted and ignored.
    void setScalesPageToFit(bool scalesPageToFit);
    // The front end's start addresses: only pages of their origins (and the client's own
    // resource files) may send commands.
    void setTrustedOrigins(const std::vector<std::string>& addresses);

    void setVisible(bool visible) override;
    void onEnter() override;
    void onExit() override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

    void setOnShouldStartLoading(const ccWebViewShouldStartCallback& callback) { _onShouldStartLoading = callback; }
    void setOnDidFinishLoading(const ccWebViewCallback& callback) { _onDidFinishLoading = callback; }
    void setOnDidFailLoading(const ccWebViewFailCallback& callback) { _onDidFailLoading = callback; }
    void setOnJSCallback(const ccWebViewJSCallback& callback) { _onJSCallback = callback; }
    const ccWebViewShouldStartCallback& getOnShouldStartLoading() const { return _onShouldStartLoading; }
    const ccWebViewCallback& getOnDidFinishLoading() const { return _onDidFinishLoading; }
    const ccWebViewFailCallback& getOnDidFailLoading() const { return _onDidFailLoading; }
    const ccWebViewJSCallback& getOnJSCallback() const { return _onJSCallback; }

    // Autoreleased: a widget sharing this one's native view, with its callbacks, position,
    // size, anchor and visibility. Either may be destroyed first.
    WebView* clone();

    // Tests and the scene's diagnostics.
    WebViewImpl* getImpl() const { return _impl.get(); }

protected:
    explicit WebView(std::shared_ptr<WebViewImpl> impl);
    ~WebView() override;
    bool init() override;

private:
    std::shared_ptr<WebViewImpl> _impl;
    ccWebViewShouldStartCallback _onShouldStartLoading;
    ccWebViewCallback _onDidFinishLoading;
    ccWebViewFailCallback _onDidFailLoading;
    ccWebViewJSCallback _onJSCallback;
    // A window resize marks the transform dirty, so that the next draw applies the frame rule.
    EventListenerCustom* _resizeListener = nullptr; // registered with the dispatcher while alive
};

} // namespace ui
} // namespace experimental
} // namespace cocos2d
