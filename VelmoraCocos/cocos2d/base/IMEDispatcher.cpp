/*
 * Registers each delegate from construction to destruction and routes text input to at most one of
 * them. Attaching asks the current holder to let go, then the newcomer to accept, and only then
 * moves the attachment and notifies both. The dispatch calls do nothing while no delegate is
 * attached.
 */
#include "cocos2d/base/IMEDispatcher.h"

#include "cocos2d/base/CocosThread.h"

#include <algorithm>

namespace cocos2d {

namespace {
// Gives the getters something to return by reference when there is no text.
const std::string kEmpty;
}

IMEDelegate::IMEDelegate() { IMEDispatcher::sharedDispatcher()->addDelegate(this); }

IMEDelegate::~IMEDelegate() { IMEDispatcher::sharedDispatcher()->removeDelegate(this); }

bool IMEDelegate::attachWithIME() { return IMEDispatcher::sharedDispatcher()->attachDelegateWithIME(this); }

bool IMEDelegate::detachWithIME() { return IMEDispatcher::sharedDispatcher()->detachDelegateWithIME(this); }

const std::string& IMEDelegate::getContentText() { return kEmpty; }

IMEDispatcher* IMEDispatcher::sharedDispatcher()
{
    // Never destroyed: delegates may outlive any static of ours at exit.
    static IMEDispatcher* instance = new IMEDispatcher();
    return instance;
}

void IMEDispatcher::addDelegate(IMEDelegate* delegate)
{
    if (std::find(_delegates.begin(), _delegates.end(), delegate) == _delegates.end())
        _delegates.push_back(delegate);
}

void IMEDispatcher::removeDelegate(IMEDelegate* delegate)
{
    std::erase(_delegates, delegate);
    // No detach callback here: this runs from the base destructor, when the derived part is
    // already gone.
    if (_attached == delegate)
        _attached = nullptr;
}

bool IMEDispatcher::attachDelegateWithIME(IMEDelegate* delegate)
{
    assertOnCocosThread();
    if (!delegate || std::find(_delegates.begin(), _delegates.end(), delegate) == _delegates.end())
        return false;
    if (_attached == delegate)
        return true;
    // Both vetoes come before any state changes, so a refusal leaves the current attachment as it
    // was.
    if (_attached && !_attached->canDetachWithIME())
        return false;
    if (!delegate->canAttachWithIME())
        return false;
    IMEDelegate* previous = _attached;
    // Moved before either callback, so both already see the new delegate as attached.
    _attached = delegate;
    if (previous)
        previous->didDetachWithIME();
    delegate->didAttachWithIME();
    return true;
}

bool IMEDispatcher::detachDelegateWithIME(IMEDelegate* delegate)
{
    assertOnCocosThread();
    if (!delegate || _attached != delegate || !delegate->canDetachWithIME())
        return false;
    // Cleared first, so an attachment made inside didDetachWithIME is not overwritten.
    _attached = nullptr;
    delegate->didDetachWithIME();
    return true;
}

void IMEDispatcher::dispatchInsertText(const char* text, size_t length)
{
    assertOnCocosThread();
    if (_attached && text && length)
        _attached->insertText(text, length);
}

void IMEDispatcher::dispatchDeleteBackward()
{
    assertOnCocosThread();
    if (_attached)
        _attached->deleteBackward();
}

void IMEDispatcher::dispatchControlKey(EventKeyboard::KeyCode keyCode)
{
    assertOnCocosThread();
    if (_attached)
        _attached->controlKey(keyCode);
}

const std::string& IMEDispatcher::getContentText() { return _attached ? _attached->getContentText() : kEmpty; }

} // namespace cocos2d
