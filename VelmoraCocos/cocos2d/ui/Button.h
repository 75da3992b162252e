// A push button: a widget showing a normal, a pressed and a disabled image, optionally
// zooming while pressed, with an optional title label over them.
//
// Each image is shown by its own child node, centred in the button (z -1, behind the
// title and any other child). Until the render layer's sprites exist those nodes are
// plain nodes named after their image file; the button takes the normal image's size as
// its content size unless a size was set. Touch is enabled from the start.
#pragma once

#include "cocos2d/ui/Widget.h"

#include <string>

namespace cocos2d {
namespace ui {

class Button : public Widget {
public:
    // Autoreleased; null when out of memory.
    static Button* create();
    static Button* create(const std::string& normalImage, const std::string& selectedImage = "",
                          const std::string& disableImage = "");
    bool init() override;
    bool init(const std::string& normalImage, const std::string& selectedImage, const std::string& disableImage);

    void loadTextures(const std::string& normal, const std::string& selected, const std::string& disabled);
    // An empty name keeps the image there is.
    void loadTextureNormal(const std::string& normal);
    void loadTexturePressed(const std::string& selected);
    void loadTextureDisabled(const std::string& disabled);
    const std::string& getNormalFile() const { return _normalFile; }
    const std::string& getPressedFile() const { return _pressedFile; }
    const std::string& getDisabledFile() const { return _disabledFile; }
    Node* getRendererNormal() const { return _normalRenderer; }
    Node* getRendererClicked() const { return _pressedRenderer; }
    Node* getRendererDisabled() const { return _disabledRenderer; }

    // Zoom the shown image by 1 + the zoom scale while pressed, over 0.05 s each way.
    void setPressedActionEnabled(bool enabled);
    bool isPressedActionEnabled() const { return _pressedActionEnabled; }
    void setZoomScale(float scale) { _zoomScale = scale; }
    float getZoomScale() const { return _zoomScale; }

    // The title: any node (a label), centred over the images; null removes it.
    void setTitleLabel(Node* label);
    Node* getTitleLabel() const { return _titleLabel; }

    // A size set here stays, whatever images are loaded later.
    void setContentSize(const Size& size) override;

    static constexpr float ZOOM_ACTION_TIME_STEP = 0.05f;
    static constexpr int ZOOM_ACTION_TAG = 0x7A00B001;

protected:
    Button() = default;

    void onPressStateChangedToNormal() override;
    void onPressStateChangedToPressed() override;
    void onPressStateChangedToDisabled() override;

private:
    // The node that shows one image (see above).
    Node* makeImageRenderer(const std::string& file);
    void replaceRenderer(Node*& renderer, std::string& file, const std::string& newFile);
    void layoutChildren();
    void zoomTo(Node* renderer, float scale);

    Node* _normalRenderer = nullptr;   // child
    Node* _pressedRenderer = nullptr;  // child
    Node* _disabledRenderer = nullptr; // child
    Node* _titleLabel = nullptr;       // child
    std::string _normalFile;
    std::string _pressedFile;
    std::string _disabledFile;
    bool _pressedActionEnabled = false;
    float _zoomScale = 0.1f;
    bool _customSize = false;
};

} // namespace ui
} // namespace cocos2d
