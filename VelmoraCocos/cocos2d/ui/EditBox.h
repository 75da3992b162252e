// A one-line text field in the scene, typed into through the text-input dispatcher.
//
// A tap on the box attaches it to the IME: typed UTF-8 text is appended (any printable
// text, or digits only in NUMERIC mode, up to the maximum length in characters) and
// backspace deletes the last character. Enter (the key, or a line break in the typed
// text) or Escape ends the editing, as does another field taking the IME; the delegate
// then hears editBoxEditingDidEnd and editBoxReturn. A box that leaves the scene while
// editing lets go of the IME without telling the delegate.
//
// The text is kept, not drawn: drawing comes with the render layer's labels. The
// background is a plain node named after its image, as a button's images are.
// Cocos thread only.
#pragma once

#include "cocos2d/base/IMEDispatcher.h"
#include "cocos2d/math/Color.h"
#include "cocos2d/ui/Widget.h"

#include <string>

namespace cocos2d {

class EventListenerKeyboard;

namespace ui {

class EditBox;

// Not owned by the box: it must outlive the box or be cleared first.
class EditBoxDelegate {
public:
    virtual ~EditBoxDelegate() = default;
    virtual void editBoxEditingDidBegin(EditBox* editBox) { (void)editBox; }
    virtual void editBoxTextChanged(EditBox* editBox, const std::string& text) { (void)editBox, (void)text; }
    virtual void editBoxEditingDidEnd(EditBox* editBox) { (void)editBox; }
    virtual void editBoxReturn(EditBox* editBox) = 0;
};

class EditBox : public Widget, public IMEDelegate {
public:
    enum class InputMode { ANY, NUMERIC };

    // Autoreleased; null when out of memory.
    static EditBox* create(const Size& size, const std::string& backgroundImage);
    bool initWithSizeAndBackground(const Size& size, const std::string& backgroundImage);
    ~EditBox() override;

    void setDelegate(EditBoxDelegate* delegate) { _delegate = delegate; }
    EditBoxDelegate* getDelegate() const { return _delegate; }
    // Set from code, the text is taken as it is (ill-formed UTF-8 mended), whatever the mode.
    void setText(const std::string& text);
    const std::string& getText() const { return _text; }
    void setPlaceHolder(const std::string& placeHolder) { _placeHolder = placeHolder; }
    const std::string& getPlaceHolder() const { return _placeHolder; }
    void setFont(const std::string& fontName, int fontSize);
    void setFontName(const std::string& fontName) { _fontName = fontName; }
    const std::string& getFontName() const { return _fontName; }
    void setFontSize(int fontSize) { _fontSize = fontSize; }
    int getFontSize() const { return _fontSize; }
    void setFontColor(const Color3B& color) { _fontColor = color; }
    const Color3B& getFontColor() const { return _fontColor; }
    // 0 or below: no limit.
    void setMaxLength(int maxLength) { _maxLength = maxLength; }
    int getMaxLength() const { return _maxLength; }
    void setInputMode(InputMode mode) { _inputMode = mode; }
    InputMode getInputMode() const { return _inputMode; }
    const std::string& getBackgroundImage() const { return _backgroundImage; }

    bool isEditing() const { return _editing; }
    // Starts editing, as a tap does.
    void openKeyboard();
    // Ends editing, as Enter does.
    void closeKeyboard();

    void onExit() override;

protected:
    EditBox() = default;

    void releaseUpEvent() override;

    bool canAttachWithIME() override;
    void didAttachWithIME() override;
    bool canDetachWithIME() override { return true; }
    void didDetachWithIME() override;
    void insertText(const char* text, size_t length) override;
    void deleteBackward() override;
    void controlKey(EventKeyboard::KeyCode keyCode) override;
    const std::string& getContentText() override { return _text; }

private:
    void appendTyped(const std::string& text);
    void textChanged();
    void setKeyboardOpen(bool open);

    EditBoxDelegate* _delegate = nullptr;               // not owned
    EventListenerKeyboard* _keyListener = nullptr;      // retained; registered while editing
    Node* _background = nullptr;                        // child
    std::string _backgroundImage;
    std::string _text;
    std::string _placeHolder;
    std::string _fontName;
    int _fontSize = -1;
    Color3B _fontColor = Color3B::WHITE;
    int _maxLength = 0;
    InputMode _inputMode = InputMode::ANY;
    bool _editing = false;
    bool _quietDetach = false;
};

} // namespace ui
} // namespace cocos2d
