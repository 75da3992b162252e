// A game-controller event: a connection change, a button change or an axis change.
#pragma once

#include "cocos2d/base/Event.h"

namespace cocos2d {

class Controller;

class EventController : public Event {
public:
    enum class ControllerEventType { CONNECTION, BUTTON_STATUS_CHANGED, AXIS_STATUS_CHANGED };

    EventController(ControllerEventType type, Controller* controller, int keyCode);
    EventController(ControllerEventType type, Controller* controller, bool isConnected);

    ControllerEventType getControllerEventType() const { return _controllerEventType; }
    Controller* getController() const { return _controller; }
    // The button or axis (a Controller::Key value).
    int getKeyCode() const { return _keyCode; }
    void setKeyCode(int keyCode) { _keyCode = keyCode; }
    void setConnectStatus(bool isConnected) { _isConnected = isConnected; }
    bool isConnected() const { return _isConnected; }

private:
    ControllerEventType _controllerEventType;
    Controller* _controller;
    int _keyCode = 0;
    bool _isConnected = true;
};

} // namespace cocos2d
