// Listens to the custom events of one name.
#pragma once

#include "cocos2d/base/EventListener.h"

namespace cocos2d {

class EventCustom;

class EventListenerCustom : public EventListener {
public:
    // Autoreleased; null without a callback.
    static EventListenerCustom* create(const std::string& eventName, const std::function<void(EventCustom*)>& callback);

    bool checkAvailable() override;
    EventListenerCustom* clone() override;

private:
    EventListenerCustom() = default;
    bool init(const std::string& eventName, const std::function<void(EventCustom*)>& callback);

    std::function<void(EventCustom*)> _onCustomEvent;
};

} // namespace cocos2d
