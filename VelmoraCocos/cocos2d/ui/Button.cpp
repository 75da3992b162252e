/*
 * Shows one of three image nodes according to the press state, with an optional title over them.
 * Setup makes three empty nodes first; loading an image then swaps in a new node under the same
 * field and recentres the children. The press state handlers choose the visible node and pass its
 * target scale to zoomTo. All of them work on the same node fields, so these must be set before
 * any image is loaded.
 */
#include "cocos2d/ui/Button.h"

#include "cocos2d/2d/ActionInterval.h"
#include "cocos2d/base/CocosThread.h"

#include <new>

namespace cocos2d {
namespace ui {

namespace {
constexpr int kRendererZ = -1;
}

Button* Button::create()
{
    auto* button = new (std::nothrow) Button();
    if (button && button->init()) {
        button->autorelease();
        return button;
    }
    // Deleted directly, because a button that failed to initialise was never handed to the
    // autorelease pool. Deleting null is harmless.
    delete button;
    return nullptr;
}

Button* Button::create(const std::string& normalImage, const std::string& selectedImage,
                       const std::string& disableImage)
{
    auto* button = new (std::nothrow) Button();
    if (button && button->init(normalImage, selectedImage, disableImage)) {
        button->autorelease();
        return button;
    }
    delete button;
    return nullptr;
}

bool Button::init() { return init("", "", ""); }

bool Button::init(const std::string& normalImage, const std::string& selectedImage, const std::string& disableImage)
{
    if (!Widget::init())
        return false;
    _normalRenderer = makeImageRenderer("");
    _pressedRenderer = makeImageRenderer("");
    _disabledRenderer = makeImageRenderer("");
    if (!_normalRenderer || !_pressedRenderer || !_disabledRenderer)
        return false;
    addChild(_normalRenderer, kRendererZ);
    addChild(_pressedRenderer, kRendererZ);
    addChild(_disabledRenderer, kRendererZ);
    // Comes after the nodes are made and added, since replaceRenderer reads the old node's
    // visibility and scale and removes it from the button.
    loadTextures(normalImage, selectedImage, disableImage);
    onPressStateChangedToNormal();
    setTouchEnabled(true);
    return true;
}

Node* Button::makeImageRenderer(const std::string& file)
{
    Node* renderer = Node::create();
    if (renderer) {
        renderer->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
        renderer->setName(file);
    }
    return renderer;
}

void Button::replaceRenderer(Node*& renderer, std::string& file, const std::string& newFile)
{
    // Naming the image already shown also changes nothing, so its node and any zoom on it carry
    // on.
    if (newFile.empty() || newFile == file)
        return;
    Node* fresh = makeImageRenderer(newFile);
    if (!fresh)
        return;
    // The new node takes over the old one's state, so an image loaded for a hidden state stays
    // hidden until that state comes.
    fresh->setVisible(renderer->isVisible());
    fresh->setScale(renderer->getScaleX(), renderer->getScaleY());
    removeChild(renderer, true);
    // The parameter refers to the button's own field, so the state handlers and getters see the
    // new node from here on.
    renderer = fresh;
    addChild(renderer, kRendererZ);
    file = newFile;
}

void Button::loadTextures(const std::string& normal, const std::string& selected, const std::string& disabled)
{
    loadTextureNormal(normal);
    loadTexturePressed(selected);
    loadTextureDisabled(disabled);
}

void Button::loadTextureNormal(const std::string& normal)
{
    assertOnCocosThread();
    replaceRenderer(_normalRenderer, _normalFile, normal);
    // Calls the Widget version on purpose: Button::setContentSize would set _customSize, and later
    // normal images could no longer size the button. A node without width leaves the size as it
    // was.
    if (!_customSize && _normalRenderer->getContentSize().width > 0.0f)
        Widget::setContentSize(_normalRenderer->getContentSize());
    layoutChildren();
}

void Button::loadTexturePressed(const std::string& selected)
{
    assertOnCocosThread();
    replaceRenderer(_pressedRenderer, _pressedFile, selected);
    layoutChildren();
}

void Button::loadTextureDisabled(const std::string& disabled)
{
    assertOnCocosThread();
    replaceRenderer(_disabledRenderer, _disabledFile, disabled);
    layoutChildren();
}

void Button::setContentSize(const Size& size)
{
    _customSize = true;
    Widget::setContentSize(size);
    layoutChildren();
}

// Puts the children at the middle of the button: a size of 200 x 80 gives (100, 40). Null entries
// are skipped, as the title is optional and the image nodes are missing until init has made them.
void Button::layoutChildren()
{
    const Vec2 centre(_contentSize.width / 2.0f, _contentSize.height / 2.0f);
    for (Node* n : {_normalRenderer, _pressedRenderer, _disabledRenderer, _titleLabel})
        if (n)
            n->setPosition(centre);
}

void Button::setTitleLabel(Node* label)
{
    assertOnCocosThread();
    // Without this, setting the same label again would remove it first, which could destroy it
    // before it is added back.
    if (label == _titleLabel)
        return;
    if (_titleLabel)
        removeChild(_titleLabel, true);
    _titleLabel = label;
    if (_titleLabel) {
        addChild(_titleLabel);
        layoutChildren();
    }
}

void Button::setPressedActionEnabled(bool enabled) { _pressedActionEnabled = enabled; }

void Button::zoomTo(Node* renderer, float scale)
{
    // Stops the previous zoom, so that a quick press and release do not leave two actions setting
    // the scale of one node.
    renderer->stopActionByTag(ZOOM_ACTION_TAG);
    // With the zoom turned off the requested scale is ignored and the node goes straight to 1.
    if (!_pressedActionEnabled) {
        renderer->setScale(1.0f);
        return;
    }
    if (ScaleTo* zoom = ScaleTo::create(ZOOM_ACTION_TIME_STEP, scale)) {
        zoom->setTag(ZOOM_ACTION_TAG);
        renderer->runAction(zoom);
    }
}

void Button::onPressStateChangedToNormal()
{
    // Does nothing until init has made the nodes. It makes all three or fails, so testing one is
    // enough.
    if (!_normalRenderer)
        return;
    _normalRenderer->setVisible(true);
    _pressedRenderer->setVisible(false);
    _disabledRenderer->setVisible(false);
    _pressedRenderer->setScale(1.0f);
    zoomTo(_normalRenderer, 1.0f);
}

void Button::onPressStateChangedToPressed()
{
    if (!_normalRenderer)
        return;
    // Without a pressed image the normal one shows the press.
    Node* shown = _pressedFile.empty() ? _normalRenderer : _pressedRenderer;
    _normalRenderer->setVisible(shown == _normalRenderer);
    _pressedRenderer->setVisible(shown == _pressedRenderer);
    _disabledRenderer->setVisible(false);
    // With the default zoom scale of 0.1 the shown node grows to 1.1 over 0.05 s.
    zoomTo(shown, 1.0f + _zoomScale);
}

void Button::onPressStateChangedToDisabled()
{
    if (!_normalRenderer)
        return;
    // Without a disabled image the normal one stays visible.
    Node* shown = _disabledFile.empty() ? _normalRenderer : _disabledRenderer;
    _normalRenderer->setVisible(shown == _normalRenderer);
    _pressedRenderer->setVisible(false);
    _disabledRenderer->setVisible(shown == _disabledRenderer);
    // The zooms are stopped before the scales are reset; one still running would overwrite the 1
    // on its next step.
    _normalRenderer->stopActionByTag(ZOOM_ACTION_TAG);
    _pressedRenderer->stopActionByTag(ZOOM_ACTION_TAG);
    _normalRenderer->setScale(1.0f);
    _pressedRenderer->setScale(1.0f);
}

} // namespace ui
} // namespace cocos2d
