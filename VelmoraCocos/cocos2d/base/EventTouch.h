// A phase of one or more touches. The event holds a reference to each of its touches.
#pragma once

#include "cocos2d/base/Event.h"

#include <vector>

namespace cocos2d {

class Touch;

class EventTouch : public Event {
public:
    enum class EventCode { BEGAN, MOVED, ENDED, CANCELLED };

    explicit EventTouch(EventCode code = EventCode::BEGAN) : Event(Type::TOUCH), _eventCode(code) {}
    ~EventTouch() override;
    EventTouch(const EventTouch&) = delete;
    EventTouch& operator=(const EventTouch&) = delete;

    EventCode getEventCode() const { return _eventCode; }
    void setEventCode(EventCode code) { _eventCode = code; }
    const std::vector<Touch*>& getTouches() const { return _touches; }
    // Retains each touch; null entries are left out.
    void setTouches(const std::vector<Touch*>& touches);

private:
    EventCode _eventCode;
    std::vector<Touch*> _touches; // retained
};

} // namespace cocos2d
