#include "cocos2d/base/EventMouse.h"

#include "cocos2d/base/Touch.h"

namespace cocos2d {

void EventMouse::setCursorPosition(float x, float y)
{
    _prevPoint = _startPointCaptured ? _point : Vec2(x, y);
    _point = Vec2(x, y);
    if (!_startPointCaptured) {
        _startPoint = _point;
        _startPointCaptured = true;
    }
}

// The conversion a touch makes from view to scene coordinates, applied to a point that is
// already in scene coordinates: y ends up measured from the top.
Vec2 EventMouse::getLocation() const { return Touch::viewToScene(_point); }

Vec2 EventMouse::getPreviousLocation() const { return Touch::viewToScene(_prevPoint); }

Vec2 EventMouse::getStartLocation() const { return Touch::viewToScene(_startPoint); }

} // namespace cocos2d
