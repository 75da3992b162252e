/*
 * Edits one line of UTF-8 text with input from the IME. Opening or closing the keyboard only asks
 * to attach or detach; the didAttach and didDetach callbacks then switch the editing flag, the
 * Enter key listener, the keyboard and the delegate together. Typed text is filtered character by
 * character before it reaches _text, and each edit that changes it is reported once. Calls to the
 * delegate are wrapped in retain and release, so the box outlives a delegate that drops it.
 */
#include "cocos2d/ui/EditBox.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/EventListenerKeyboard.h"
#include "cocos2d/platform/GLView.h"
#include "osa/UTF8Text.h"

#include <new>

namespace cocos2d {
namespace ui {

namespace {

// Bytes of the form 10xxxxxx continue a UTF-8 character; any other byte starts one.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts starting bytes: "aé" is three bytes but two characters. This relies on valid UTF-8, which
// both setText and insertText ensure before storing.
size_t countCharacters(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text)
        count += isContinuation(c) ? 0 : 1;
    return count;
}

} // namespace

EditBox* EditBox::create(const Size& size, const std::string& backgroundImage)
{
    auto* box = new (std::nothrow) EditBox();
    if (box && box->initWithSizeAndBackground(size, backgroundImage)) {
        box->autorelease();
        return box;
    }
    delete box;
    return nullptr;
}

bool EditBox::initWithSizeAndBackground(const Size& size, const std::string& backgroundImage)
{
    if (!Widget::init())
        return false;
    _background = Node::create();
    if (!_background)
        return false;
    _backgroundImage = backgroundImage;
    _background->setName(backgroundImage);
    _background->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    _background->setContentSize(size);
    _background->setPosition(Vec2(size.width / 2.0f, size.height / 2.0f));
    addChild(_background, -1);
    setContentSize(size);
    setTouchEnabled(true);
    return true;
}

EditBox::~EditBox()
{
    if (_editing) {
        // Keeps the delegate from being called, and the box from being retained and released,
        // while it is being destroyed.
        _quietDetach = true;
        detachWithIME();
    }
    if (_keyListener) {
        // The listener's callback holds a bare pointer to this box, so it must be unregistered
        // before the box is gone.
        if (_eventDispatcher)
            _eventDispatcher->removeEventListener(_keyListener);
        _keyListener->release();
    }
}

void EditBox::setText(const std::string& text)
{
    assertOnCocosThread();
    // Set text is not cut to the maximum length or filtered by input mode, and the delegate is not
    // told.
    _text = vl::ReplaceInvalidUTF8(text);
}

void EditBox::setFont(const std::string& fontName, int fontSize)
{
    _fontName = fontName;
    _fontSize = fontSize;
}

void EditBox::openKeyboard()
{
    assertOnCocosThread();
    if (!_editing)
        attachWithIME();
}

void EditBox::closeKeyboard()
{
    assertOnCocosThread();
    if (_editing)
        detachWithIME();
}

void EditBox::onExit()
{
    if (_editing) {
        _quietDetach = true;
        detachWithIME();
        // Reset because the box may enter a scene again, and its next editing session should
        // report its end.
        _quietDetach = false;
    }
    Widget::onExit();
}

void EditBox::releaseUpEvent()
{
    // A handler run by the base call may remove the box; the extra reference keeps _running
    // readable afterwards, and a box that has left the scene opens no keyboard.
    retain();
    Widget::releaseUpEvent();
    if (_running)
        openKeyboard();
    release();
}

bool EditBox::canAttachWithIME() { return _enabled && _visible && _running; }

void EditBox::setKeyboardOpen(bool open)
{
    if (Director* director = Director::getInstanceIfExists())
        if (GLView* view = director->getOpenGLView())
            view->setIMEKeyboardState(open);
}

void EditBox::didAttachWithIME()
{
    _editing = true;
    // The listener is made once and reused: each detach unregisters it and the next attach
    // registers it again.
    if (!_keyListener) {
        _keyListener = EventListenerKeyboard::create();
        if (_keyListener) {
            _keyListener->retain();
            _keyListener->onKeyPressed = [this](EventKeyboard::KeyCode key, Event* event) {
                if (key == EventKeyboard::KeyCode::KEY_ENTER || key == EventKeyboard::KeyCode::KEY_KP_ENTER) {
                    // Keeps listeners further down the line from acting on the Enter that ended
                    // the editing.
                    event->stopPropagation();
                    closeKeyboard();
                }
            };
        }
    }
    if (_keyListener && !_keyListener->isRegistered() && _eventDispatcher)
        _eventDispatcher->addEventListenerWithSceneGraphPriority(_keyListener, this);
    setKeyboardOpen(true);
    if (_delegate) {
        retain();
        _delegate->editBoxEditingDidBegin(this);
        release();
    }
}

void EditBox::didDetachWithIME()
{
    // Cleared before the delegate is called, so a delegate that calls openKeyboard can start a new
    // session.
    _editing = false;
    if (_keyListener && _eventDispatcher)
        _eventDispatcher->removeEventListener(_keyListener);
    setKeyboardOpen(false);
    if (_quietDetach || !_delegate)
        return;
    retain();
    _delegate->editBoxEditingDidEnd(this);
    // Checked again because the first callback may have cleared the delegate.
    if (_delegate)
        _delegate->editBoxReturn(this);
    release();
}

void EditBox::insertText(const char* text, size_t length)
{
    const std::string typed = vl::ReplaceInvalidUTF8(std::string_view(text, length));
    // A line break ends the editing and what follows it is dropped: "12\n34" adds "12" and closes
    // the keyboard. Without a break the position is npos and substr takes the whole text.
    const size_t lineBreak = typed.find_first_of("\r\n");
    appendTyped(typed.substr(0, lineBreak));
    if (lineBreak != std::string::npos)
        closeKeyboard();
}

void EditBox::appendTyped(const std::string& typed)
{
    size_t characters = countCharacters(_text);
    bool changed = false;
    for (size_t i = 0; i < typed.size();) {
        // Finds the end of the whole character, so the length limit never splits one.
        size_t next = i + 1;
        while (next < typed.size() && isContinuation(static_cast<unsigned char>(typed[next])))
            ++next;
        const unsigned char lead = static_cast<unsigned char>(typed[i]);
        const bool single = next == i + 1;
        bool keep;
        // Refused characters are skipped without ending the loop: "1a2" in numeric mode adds "12".
        if (_inputMode == InputMode::NUMERIC)
            keep = single && lead >= '0' && lead <= '9';
        else
            keep = !single || (lead >= 0x20 && lead != 0x7F);
        if (keep) {
            // A limit of 0 or less means none. With a limit of 5, typing "déf" after "abc" adds
            // "dé" and stops.
            if (_maxLength > 0 && characters >= static_cast<size_t>(_maxLength))
                break;
            _text.append(typed, i, next - i);
            ++characters;
            changed = true;
        }
        i = next;
    }
    if (changed)
        textChanged();
}

void EditBox::deleteBackward()
{
    if (_text.empty())
        return;
    // Steps back to the byte that starts the last character: for "aé" it goes from index 2 to 1,
    // and erasing from there leaves "a".
    size_t end = _text.size() - 1;
    while (end > 0 && isContinuation(static_cast<unsigned char>(_text[end])))
        --end;
    _text.erase(end);
    textChanged();
}

void EditBox::controlKey(EventKeyboard::KeyCode keyCode)
{
    if (keyCode == EventKeyboard::KeyCode::KEY_ESCAPE)
        closeKeyboard();
}

void EditBox::textChanged()
{
    if (!_delegate)
        return;
    retain();
    // A copy: the delegate may set the text while it reads it.
    const std::string text = _text;
    _delegate->editBoxTextChanged(this, text);
    release();
}

} // namespace ui
} // namespace cocos2d
