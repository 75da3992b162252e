// The base of the touchable controls: a node, centred on its position, that turns the
// touches it claims into BEGAN, MOVED, ENDED or CANCELED for its touch callback.
//
// A touch begins on the widget when the widget, its ancestors and the widgets among them
// are visible and enabled and the touch lies inside the widget's content rectangle
// (hitTest). While the touch moves, the widget is highlighted exactly while the touch is
// over it. Lifting the finger over the widget ends the touch (ENDED, then the click
// callback); lifting it elsewhere, or a cancelled touch, gives CANCELED. A widget takes
// the touches it claims from everything drawn under it unless told not to swallow.
// Cocos thread only.
#pragma once

#include "cocos2d/2d/Node.h"

#include <functional>

namespace cocos2d {

class Event;
class EventListenerTouchOneByOne;
class Touch;

namespace ui {

class Widget : public Node {
public:
    enum class TouchEventType { BEGAN, MOVED, ENDED, CANCELED };
    using ccWidgetTouchCallback = std::function<void(Ref*, TouchEventType)>;
    using ccWidgetClickCallback = std::function<void(Ref*)>;

    // Autoreleased; null when out of memory. Touch starts disabled.
    static Widget* create();
    bool init() override;

    // Registers or removes the widget's touch listener (again after a cleanup removed it).
    virtual void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return _touchEnabled; }
    // On by default.
    void setSwallowTouches(bool swallow);
    bool isSwallowTouches() const { return _swallowTouches; }
    // A disabled widget claims no touch and shows its disabled state.
    virtual void setEnabled(bool enabled);
    bool isEnabled() const { return _enabled; }
    virtual void setBright(bool bright);
    bool isBright() const { return _bright; }
    virtual void setHighlighted(bool highlighted);
    bool isHighlighted() const { return _highlight; }

    void addTouchEventListener(const ccWidgetTouchCallback& callback) { _touchEventCallback = callback; }
    void addClickEventListener(const ccWidgetClickCallback& callback) { _clickEventCallback = callback; }

    // Whether the point (world coordinates) lies inside the content rectangle, edges included.
    virtual bool hitTest(const Vec2& point) const;
    // Scene coordinates of the latest touch's phases.
    const Vec2& getTouchBeganPosition() const { return _touchBeganPosition; }
    const Vec2& getTouchMovePosition() const { return _touchMovePosition; }
    const Vec2& getTouchEndPosition() const { return _touchEndPosition; }

    // The touch listener's callbacks.
    virtual bool onTouchBegan(Touch* touch, Event* event);
    virtual void onTouchMoved(Touch* touch, Event* event);
    virtual void onTouchEnded(Touch* touch, Event* event);
    virtual void onTouchCancelled(Touch* touch, Event* event);

protected:
    Widget() = default;
    ~Widget() override;

    // How the widget looks in each state; nothing in the base.
    virtual void onPressStateChangedToNormal() {}
    virtual void onPressStateChangedToPressed() {}
    virtual void onPressStateChangedToDisabled() {}
    // The callbacks for each phase. The widget stays alive through them even when a
    // callback removes it.
    virtual void pushDownEvent();
    virtual void moveEvent();
    virtual void releaseUpEvent();
    virtual void cancelUpEvent();
    bool isAncestorsVisible() const;
    bool isAncestorsEnabled() const;

    bool _enabled = true;
    bool _bright = true;
    bool _highlight = false;
    bool _touchEnabled = false;
    bool _swallowTouches = true;
    EventListenerTouchOneByOne* _touchListener = nullptr; // retained
    ccWidgetTouchCallback _touchEventCallback;
    ccWidgetClickCallback _clickEventCallback;
    Vec2 _touchBeganPosition;
    Vec2 _touchMovePosition;
    Vec2 _touchEndPosition;

private:
    void updateLookForState();
};

} // namespace ui
} // namespace cocos2d
