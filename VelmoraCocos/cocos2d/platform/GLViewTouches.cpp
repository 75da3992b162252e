// Touches reported by the window view, made into touch events.
#include "cocos2d/platform/GLView.h"

#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventTouch.h"
#include "cocos2d/base/Touch.h"

#include "log/KXLog.h"

#include <algorithm>
#include <new>

namespace cocos2d {

GLView::~GLView()
{
    for (auto& down : _touches)
        down.second->release();
}

void GLView::handleTouchesBegin(int num, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouches(TouchPhase::BEGIN, num, ids, xs, ys);
}

void GLView::handleTouchesMove(int num, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouches(TouchPhase::MOVE, num, ids, xs, ys);
}

void GLView::handleTouchesEnd(int num, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouches(TouchPhase::END, num, ids, xs, ys);
}

void GLView::handleTouchesCancel(int num, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouches(TouchPhase::CANCEL, num, ids, xs, ys);
}

// The pointers are borrowed: the list adds no references, so a caller that keeps one past the
// touch's end must retain it.
std::vector<Touch*> GLView::getAllTouches() const
{
    std::vector<Touch*> all;
    all.reserve(_touches.size());
    for (const auto& down : _touches)
        all.push_back(down.second);
    return all;
}

// Works in two stages: the whole batch first updates _touches, then one event carries the accepted
// touches. A listener that calls getAllTouches therefore already sees the new touches and no
// longer the ended ones.
void GLView::handleTouches(TouchPhase phase, int num, const intptr_t ids[], const float xs[], const float ys[])
{
    if (num <= 0 || !ids || !xs || !ys)
        return;
    std::vector<Touch*> touches;
    std::vector<Touch*> ended; // no longer down; the event's references keep them to its end
    for (int i = 0; i < num; ++i) {
        // Undoes the viewport mapping: with scale 1.875 and a y origin of -180, frame y 540
        // becomes (540 + 180) / 1.875 = 384, the middle of a 768 point design.
        const float x = (xs[i] - _viewPortRect.origin.x) / _scaleX;
        const float y = (ys[i] - _viewPortRect.origin.y) / _scaleY;
        auto down = std::find_if(_touches.begin(), _touches.end(),
                                 [&](const std::pair<intptr_t, Touch*>& d) { return d.first == ids[i]; });
        if (phase == TouchPhase::BEGIN) {
            // This also catches an id given twice in one batch, as the first is stored before the
            // second is looked up.
            if (down != _touches.end())
                continue;
            if (_touches.size() >= static_cast<size_t>(MAX_TOUCHES)) {
                KXLogLine(LOG_LEVEL_WARNING, "GLView: more than %d touches at once; touch %ld ignored", MAX_TOUCHES,
                          static_cast<long>(ids[i]));
                continue;
            }
            auto* touch = new (std::nothrow) Touch();
            if (!touch)
                continue;
            touch->setTouchInfo(static_cast<int>(ids[i]), x, y);
            // The reference from new now belongs to _touches, until the touch ends or the view is
            // destroyed.
            _touches.emplace_back(ids[i], touch);
            touches.push_back(touch);
            continue;
        }
        if (down == _touches.end())
            continue;
        Touch* touch = down->second;
        touch->moveTo(x, y);
        touches.push_back(touch);
        if (phase != TouchPhase::MOVE) {
            ended.push_back(touch);
            // Erasing keeps the order of the rest but invalidates down, which is why the pointer
            // was copied out first.
            _touches.erase(down);
        }
    }
    if (touches.empty())
        return;

    EventTouch event;
    switch (phase) {
    case TouchPhase::BEGIN:
        event.setEventCode(EventTouch::EventCode::BEGAN);
        break;
    case TouchPhase::MOVE:
        event.setEventCode(EventTouch::EventCode::MOVED);
        break;
    case TouchPhase::END:
        event.setEventCode(EventTouch::EventCode::ENDED);
        break;
    case TouchPhase::CANCEL:
        event.setEventCode(EventTouch::EventCode::CANCELLED);
        break;
    }
    // The event has to take the touches before the releases below, which give up the view's own
    // references.
    event.setTouches(touches);
    for (Touch* touch : ended)
        touch->release();
    // Dispatching comes last, when _touches is settled, so a listener may report touches again
    // without disturbing the loop above. Without a director the touches are tracked but not
    // announced.
    if (Director* director = Director::getInstanceIfExists())
        director->getEventDispatcher()->dispatchEvent(&event);
}

} // namespace cocos2d
