/*
 * Sets up the root node of a drawn tree, taking its size from the director, and starts each render
 * by visiting itself with the eye transform.
 */
#include "cocos2d/2d/Scene.h"

#include "cocos2d/base/Director.h"

#include <cstdio>
#include <new>

namespace cocos2d {

Scene::Scene()
{
    // Position (0, 0) thus puts the lower-left corner at the origin, while the middle anchor
    // remains the pivot for scale and rotation.
    _ignoreAnchorPointForPosition = true;
    _anchorPoint = Vec2::ANCHOR_MIDDLE;
}

Scene* Scene::create()
{
    auto* scene = new (std::nothrow) Scene();
    if (scene && scene->init()) {
        scene->autorelease();
        return scene;
    }
    delete scene;
    return nullptr;
}

bool Scene::init()
{
    if (Director* director = Director::getInstanceIfExists())
        setContentSize(director->getWinSize());
    return true;
}

void Scene::render(Renderer* renderer, const Mat4& eyeTransform) { visit(renderer, eyeTransform, 0); }

std::string Scene::getDescription() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<Scene | tag = %d>", _tag);
    return text;
}

} // namespace cocos2d
