// A mouse button pressed or released, the cursor moved, or the wheel turned.
//
// The window view sets the cursor position in scene coordinates (y up, from the bottom
// of the view). getLocationInView hands that point back unchanged and getLocation
// measures its y from the top: both the other way round from a touch's, a convention
// the scene's pointer handling undoes by flipping y against the view's height.
#pragma once

#include "cocos2d/base/Event.h"
#include "cocos2d/math/Vec2.h"

namespace cocos2d {

class EventMouse : public Event {
public:
    enum class MouseEventType { MOUSE_NONE, MOUSE_DOWN, MOUSE_UP, MOUSE_MOVE, MOUSE_SCROLL };
    enum class MouseButton : int { BUTTON_UNSET = -1, BUTTON_LEFT = 0, BUTTON_RIGHT = 1, BUTTON_MIDDLE = 2,
                                   BUTTON_4 = 3, BUTTON_5 = 4, BUTTON_6 = 5, BUTTON_7 = 6, BUTTON_8 = 7 };

    explicit EventMouse(MouseEventType mouseEventCode) : Event(Type::MOUSE), _mouseEventType(mouseEventCode) {}

    MouseEventType getMouseEventType() const { return _mouseEventType; }

    // Scene coordinates (y up). The first call also sets the start point; each one keeps
    // the point before it as the previous one.
    void setCursorPosition(float x, float y);
    float getCursorX() const { return _point.x; }
    float getCursorY() const { return _point.y; }
    // y measured from the top of the window (see above).
    Vec2 getLocation() const;
    Vec2 getPreviousLocation() const;
    Vec2 getStartLocation() const;
    Vec2 getDelta() const { return getLocation() - getPreviousLocation(); }
    // The point as set (y up).
    Vec2 getLocationInView() const { return _point; }
    Vec2 getPreviousLocationInView() const { return _prevPoint; }
    Vec2 getStartLocationInView() const { return _startPoint; }

    void setMouseButton(MouseButton button) { _mouseButton = button; }
    MouseButton getMouseButton() const { return _mouseButton; }
    void setScrollData(float scrollX, float scrollY)
    {
        _scrollX = scrollX;
        _scrollY = scrollY;
    }
    float getScrollX() const { return _scrollX; }
    float getScrollY() const { return _scrollY; }

private:
    MouseEventType _mouseEventType;
    MouseButton _mouseButton = MouseButton::BUTTON_UNSET;
    float _scrollX = 0.0f;
    float _scrollY = 0.0f;
    bool _startPointCaptured = false;
    Vec2 _startPoint;
    Vec2 _prevPoint;
    Vec2 _point;
};

} // namespace cocos2d
