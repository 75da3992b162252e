// What overlays add their nodes through: named screen layers, drawn in z-order (the layer
// number is the node's local z-order, so higher layers draw on top). The main scene
// implements it. Cocos thread.
#pragma once

#include "cocos2d/math/Geometry.h"

#include <cstdint>
#include <string>

namespace cocos2d {
class Node;
}

class NativeUIRoot {
public:
    enum SCREEN_LAYERS : int32_t {
        GAME_LAYER = 0,               // the game picture
        DEVELOPER_LAYER = 2,          // developer edit boxes
        CONTROLS_LAYER = 3,           // touch buttons and the virtual joystick
        HUD_LAYER = 4,                // HUD panels
        AVATAR_LAYER = 5,             // the player's avatar
        CHALLENGE_INTRO_LAYER = 6,    // the challenge intro animation
        CHALLENGE_TARGET_LAYER = 7,   // the challenge target
        WEBVIEW_LAYER = 200,          // the web view
        KEYBOARD_LAYER = 201,         // the virtual keyboard, above the web view
    };

    virtual ~NativeUIRoot() = default;
    virtual void AddChildLayer(cocos2d::Node* node, SCREEN_LAYERS layer, const std::string& name) = 0;
    virtual void RemoveChildLayer(cocos2d::Node* node, bool cleanup) = 0;
    // The screen size of the current UI parameters.
    virtual cocos2d::Size GetSize();
};
