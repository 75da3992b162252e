// One finger on the screen, or the left mouse button standing in for one.
//
// Positions are kept as the window view reports them: in view coordinates (design
// points, y down from the top). getLocation and its kin give scene coordinates (y up),
// through the director's window size.
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/math/Vec2.h"

namespace cocos2d {

class Touch : public Ref {
public:
    // The id of the touch the desktop view makes from the left mouse button, so that
    // handlers can tell it from a real finger.
    static constexpr int MOUSE_TOUCH_ID = -1;

    Touch() = default;

    // A fresh touch: the start, previous and current points all become (x, y).
    void setTouchInfo(int id, float x, float y);
    // The touch moved: the current point becomes the previous one.
    void moveTo(float x, float y);

    int getID() const { return _id; }
    bool isFromMouse() const { return _id == MOUSE_TOUCH_ID; }

    // Scene coordinates (y up).
    Vec2 getLocation() const;
    Vec2 getPreviousLocation() const;
    Vec2 getStartLocation() const;
    Vec2 getDelta() const;
    // View coordinates (y down).
    Vec2 getLocationInView() const { return _point; }
    Vec2 getPreviousLocationInView() const { return _prevPoint; }
    Vec2 getStartLocationInView() const { return _startPoint; }

    // View coordinates to scene coordinates through the director's window size; without
    // a director, y is only negated.
    static Vec2 viewToScene(const Vec2& viewPoint);

private:
    int _id = 0;
    Vec2 _startPoint;
    Vec2 _prevPoint;
    Vec2 _point;
};

} // namespace cocos2d
