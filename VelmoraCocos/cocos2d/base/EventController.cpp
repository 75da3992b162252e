/*
 * Builds controller events in two forms, one with a key code and one with a connection state,
 * leaving the other field at its default.
 */
#include "cocos2d/base/EventController.h"

namespace cocos2d {

EventController::EventController(ControllerEventType type, Controller* controller, int keyCode)
    : Event(Type::GAME_CONTROLLER), _controllerEventType(type), _controller(controller), _keyCode(keyCode)
{
}

EventController::EventController(ControllerEventType type, Controller* controller, bool isConnected)
    : Event(Type::GAME_CONTROLLER), _controllerEventType(type), _controller(controller), _isConnected(isConnected)
{
}

} // namespace cocos2d
