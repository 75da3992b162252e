// Text input: the window's character and editing keys go to the one delegate attached
// to the IME (a text field, the web view). Cocos thread only.
#pragma once

#include "cocos2d/base/EventKeyboard.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cocos2d {

class IMEDelegate {
public:
    virtual ~IMEDelegate();

    // Asks the dispatcher to make this the delegate that receives text.
    virtual bool attachWithIME();
    virtual bool detachWithIME();

protected:
    IMEDelegate();

    friend class IMEDispatcher;
    virtual bool canAttachWithIME() { return false; }
    virtual void didAttachWithIME() {}
    virtual bool canDetachWithIME() { return false; }
    virtual void didDetachWithIME() {}
    // UTF-8 bytes; text is not zero-terminated at length.
    virtual void insertText(const char* text, size_t length) { (void)text, (void)length; }
    virtual void deleteBackward() {}
    // An editing key (escape, home, delete, end, the arrows...).
    virtual void controlKey(EventKeyboard::KeyCode keyCode) { (void)keyCode; }
    virtual const std::string& getContentText();
};

class IMEDispatcher {
public:
    static IMEDispatcher* sharedDispatcher();

    void dispatchInsertText(const char* text, size_t length);
    void dispatchDeleteBackward();
    void dispatchControlKey(EventKeyboard::KeyCode keyCode);
    const std::string& getContentText();
    bool isAnyDelegateAttachedWithIME() const { return _attached != nullptr; }
    IMEDelegate* getAttachedDelegate() const { return _attached; }

private:
    friend class IMEDelegate;
    IMEDispatcher() = default;

    void addDelegate(IMEDelegate* delegate);
    void removeDelegate(IMEDelegate* delegate);
    bool attachDelegateWithIME(IMEDelegate* delegate);
    bool detachDelegateWithIME(IMEDelegate* delegate);

    std::vector<IMEDelegate*> _delegates; // not owned: each delegate removes itself when destroyed
    IMEDelegate* _attached = nullptr;
};

} // namespace cocos2d
