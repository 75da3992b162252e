/*
 * Turns touches on a node into look changes and touch and click callbacks. setTouchEnabled
 * registers a listener that forwards to the onTouch methods; onTouchBegan decides whether the
 * widget takes the touch, moves keep _highlight in step with the finger, and the end of the touch
 * uses that flag to choose between a click and a cancel. Look changes go through
 * updateLookForState.
 */
#include "cocos2d/ui/Widget.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerTouch.h"
#include "cocos2d/base/Touch.h"

#include <new>

namespace cocos2d {
namespace ui {

Widget* Widget::create()
{
    auto* widget = new (std::nothrow) Widget();
    if (widget && widget->init()) {
        // The caller gets an autoreleased widget and must retain it, or add it to a parent, to
        // keep it.
        widget->autorelease();
        return widget;
    }
    delete widget;
    return nullptr;
}

bool Widget::init()
{
    if (!Node::init())
        return false;
    setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    return true;
}

Widget::~Widget()
{
    // The listener's lambdas hold a plain pointer to this widget, so it is taken out of the
    // dispatcher first. The release matches the retain in setTouchEnabled.
    if (_touchListener) {
        if (_eventDispatcher)
            _eventDispatcher->removeEventListener(_touchListener);
        _touchListener->release();
    }
}

void Widget::setTouchEnabled(bool enabled)
{
    assertOnCocosThread();
    _touchEnabled = enabled;
    if (!enabled) {
        // The listener is unregistered but kept, and enabling again registers the same object.
        if (_touchListener && _eventDispatcher)
            _eventDispatcher->removeEventListener(_touchListener);
        return;
    }
    // Enabling twice must not register the listener twice.
    if (_touchListener && _touchListener->isRegistered())
        return;
    if (!_touchListener) {
        _touchListener = EventListenerTouchOneByOne::create();
        if (!_touchListener)
            return;
        _touchListener->retain();
        _touchListener->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
        _touchListener->onTouchMoved = [this](Touch* t, Event* e) { onTouchMoved(t, e); };
        _touchListener->onTouchEnded = [this](Touch* t, Event* e) { onTouchEnded(t, e); };
        _touchListener->onTouchCancelled = [this](Touch* t, Event* e) { onTouchCancelled(t, e); };
    }
    // Applies a value set through setSwallowTouches before the listener existed.
    _touchListener->setSwallowTouches(_swallowTouches);
    if (_eventDispatcher)
        _eventDispatcher->addEventListenerWithSceneGraphPriority(_touchListener, this);
}

void Widget::setSwallowTouches(bool swallow)
{
    _swallowTouches = swallow;
    if (_touchListener)
        _touchListener->setSwallowTouches(swallow);
}

// Also sets the look. A later setBright changes the look alone, since onTouchBegan tests _enabled
// and not _bright.
void Widget::setEnabled(bool enabled)
{
    assertOnCocosThread();
    _enabled = enabled;
    setBright(enabled);
}

void Widget::setBright(bool bright)
{
    assertOnCocosThread();
    _bright = bright;
    updateLookForState();
}

void Widget::setHighlighted(bool highlighted)
{
    assertOnCocosThread();
    // Moves call this repeatedly; the look is updated only when the finger crosses the edge.
    if (highlighted == _highlight)
        return;
    _highlight = highlighted;
    updateLookForState();
}

void Widget::updateLookForState()
{
    // Disabled wins over pressed, but _highlight is kept and shows again once the widget is
    // bright.
    if (!_bright)
        onPressStateChangedToDisabled();
    else if (_highlight)
        onPressStateChangedToPressed();
    else
        onPressStateChangedToNormal();
}

bool Widget::hitTest(const Vec2& point) const
{
    return Rect(Vec2::ZERO, _contentSize).containsPoint(convertToNodeSpace(point));
}

bool Widget::isAncestorsVisible() const
{
    // Starts at the parent; onTouchBegan tests the widget's own flag itself.
    for (const Node* n = _parent; n; n = n->getParent())
        if (!n->isVisible())
            return false;
    return true;
}

bool Widget::isAncestorsEnabled() const
{
    // Plain nodes have no enabled flag and are passed over, but the walk goes on above them.
    for (const Node* n = _parent; n; n = n->getParent())
        if (const auto* widget = dynamic_cast<const Widget*>(n); widget && !widget->isEnabled())
            return false;
    return true;
}

bool Widget::onTouchBegan(Touch* touch, Event*)
{
    // Returning false declines the touch, so its later moves and end do not come here.
    if (!_visible || !_enabled || !isAncestorsVisible() || !isAncestorsEnabled())
        return false;
    const Vec2 location = touch->getLocation();
    if (!hitTest(location))
        return false;
    _touchBeganPosition = location;
    // Set before the callback, which therefore already finds the widget highlighted.
    setHighlighted(true);
    pushDownEvent();
    return true;
}

void Widget::onTouchMoved(Touch* touch, Event*)
{
    _touchMovePosition = touch->getLocation();
    setHighlighted(hitTest(_touchMovePosition));
    moveEvent();
}

void Widget::onTouchEnded(Touch* touch, Event*)
{
    _touchEndPosition = touch->getLocation();
    // Read before it is cleared below. A finger that went down, slid off and lifted leaves this
    // false, so the callback gets CANCELED and no click.
    const bool over = _highlight;
    setHighlighted(false);
    if (over)
        releaseUpEvent();
    else
        cancelUpEvent();
}

void Widget::onTouchCancelled(Touch*, Event*)
{
    setHighlighted(false);
    cancelUpEvent();
}

// Copies of the callbacks are called: a callback may replace itself.
void Widget::pushDownEvent()
{
    // The callback may drop the last other reference. The release at the end may then delete the
    // widget, so no member is touched after it.
    retain();
    if (ccWidgetTouchCallback callback = _touchEventCallback)
        callback(this, TouchEventType::BEGAN);
    release();
}

void Widget::moveEvent()
{
    retain();
    if (ccWidgetTouchCallback callback = _touchEventCallback)
        callback(this, TouchEventType::MOVED);
    release();
}

void Widget::releaseUpEvent()
{
    retain();
    if (ccWidgetTouchCallback callback = _touchEventCallback)
        callback(this, TouchEventType::ENDED);
    // Read after the touch callback has run, so a click callback set or cleared there takes effect
    // for this touch. The single retain covers both calls.
    if (ccWidgetClickCallback callback = _clickEventCallback)
        callback(this);
    release();
}

void Widget::cancelUpEvent()
{
    retain();
    if (ccWidgetTouchCallback callback = _touchEventCallback)
        callback(this, TouchEventType::CANCELED);
    release();
}

} // namespace ui
} // namespace cocos2d
