// The controller object and its events; the desktop backend that finds and polls
// controllers is platform/desktop/ControllerGLFW.cpp.
#include "cocos2d/base/Controller.h"

#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventController.h"
#include "cocos2d/base/EventDispatcher.h"

namespace cocos2d {

std::vector<Controller*> Controller::s_allController;

const std::vector<Controller*>& Controller::getAllController() { return s_allController; }

Controller* Controller::getControllerByTag(int tag)
{
    // The first match wins. Tags start at -1, so asking for -1 finds the first controller that was
    // not given a tag.
    for (Controller* c : s_allController)
        if (c->_controllerTag == tag)
            return c;
    return nullptr;
}

Controller* Controller::getControllerByDeviceId(int deviceId)
{
    for (Controller* c : s_allController)
        if (c->_deviceId == deviceId)
            return c;
    return nullptr;
}

void Controller::removeAllControllers()
{
    // The list is emptied before the deletes, so code run by a destructor finds no half-deleted
    // controllers in it.
    std::vector<Controller*> all;
    all.swap(s_allController);
    for (Controller* c : all)
        delete c;
}

Controller::Controller(EventDispatcher* dispatcher, int joystickId, int deviceId, std::string deviceName)
    : _deviceName(std::move(deviceName)), _deviceId(deviceId), _joystickId(joystickId), _eventDispatcher(dispatcher)
{
    // The reference keeps the dispatcher alive as long as this controller, which may outlast other
    // owners; the destructor gives it back.
    if (_eventDispatcher)
        _eventDispatcher->retain();
    // These three events are made once and reused for each dispatch, so a listener that keeps one
    // will see its contents change with the next event.
    _connectEvent = new EventController(EventController::ControllerEventType::CONNECTION, this, false);
    _keyEvent = new EventController(EventController::ControllerEventType::BUTTON_STATUS_CHANGED, this, 0);
    _axisEvent = new EventController(EventController::ControllerEventType::AXIS_STATUS_CHANGED, this, 0);
}

Controller::~Controller()
{
    _connectEvent->release();
    _keyEvent->release();
    _axisEvent->release();
    if (_eventDispatcher)
        _eventDispatcher->release();
}

// A code with no event yet gets a default entry here: not pressed, value 0. The reference points
// into the map, so it shows later changes and ends with the controller.
const Controller::KeyStatus& Controller::getKeyStatus(int keyCode) { return _allKeyStatus[keyCode]; }

const Controller::KeyStatus& Controller::getPreviousKeyStatus(int keyCode) { return _allKeyPrevStatus[keyCode]; }

void Controller::receiveExternalKeyEvent(int, bool) {}

void Controller::onConnected()
{
    _connectEvent->setConnectStatus(true);
    if (_eventDispatcher)
        _eventDispatcher->dispatchEvent(_connectEvent);
}

void Controller::onDisconnected()
{
    // Cleared before the dispatch, so listeners that ask isConnected already get false.
    _connected = false;
    _connectEvent->setConnectStatus(false);
    if (_eventDispatcher)
        _eventDispatcher->dispatchEvent(_connectEvent);
}

void Controller::onButtonEvent(int keyCode, bool isPressed, float value, bool isAnalog)
{
    // The old status must be copied before it is overwritten, and both before the dispatch, so
    // that a listener can compare them. After a press with value 1 on a fresh key, the previous
    // status reads 0 and the current one 1.
    _allKeyPrevStatus[keyCode] = _allKeyStatus[keyCode];
    _allKeyStatus[keyCode] = KeyStatus{isPressed, value, isAnalog};
    _keyEvent->setKeyCode(keyCode);
    if (_eventDispatcher)
        _eventDispatcher->dispatchEvent(_keyEvent);
}

void Controller::onAxisEvent(int axisCode, float value, bool isAnalog)
{
    _allKeyPrevStatus[axisCode] = _allKeyStatus[axisCode];
    // Axes share the map with buttons, told apart by their codes, and are stored as not pressed
    // whatever their value.
    _allKeyStatus[axisCode] = KeyStatus{false, value, isAnalog};
    _axisEvent->setKeyCode(axisCode);
    if (_eventDispatcher)
        _eventDispatcher->dispatchEvent(_axisEvent);
}

} // namespace cocos2d
