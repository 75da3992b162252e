/*
 * Keeps a touch's points in view coordinates and converts them only on request. setTouchInfo comes
 * first, so the delta is zero until moveTo.
 */
#include "cocos2d/base/Touch.h"

#include "cocos2d/base/Director.h"

namespace cocos2d {

Vec2 Touch::viewToScene(const Vec2& viewPoint)
{
    if (Director* director = Director::getInstanceIfExists())
        return director->convertToGL(viewPoint);
    return Vec2(viewPoint.x, -viewPoint.y);
}

void Touch::setTouchInfo(int id, float x, float y)
{
    _id = id;
    _startPoint = _prevPoint = _point = Vec2(x, y);
}

void Touch::moveTo(float x, float y)
{
    _prevPoint = _point;
    _point = Vec2(x, y);
}

Vec2 Touch::getLocation() const { return viewToScene(_point); }

Vec2 Touch::getPreviousLocation() const { return viewToScene(_prevPoint); }

Vec2 Touch::getStartLocation() const { return viewToScene(_startPoint); }

// Moving up gives positive y: without a director, view y 20 to 15 gives -15 - -20 = 5.
Vec2 Touch::getDelta() const { return getLocation() - getPreviousLocation(); }

} // namespace cocos2d
