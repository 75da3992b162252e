// Node: transforms, visibility, and cascading opacity and colour.
#include "cocos2d/2d/Node.h"

#include "cocos2d/base/CocosThread.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cocos2d {

// Two flags with different lives: getNodeToParentTransform clears _transformDirty once it has
// rebuilt the matrix, but leaves _transformUpdated set, so reading the transform does not hide
// that it changed.
void Node::markTransformDirty()
{
    _transformDirty = true;
    _transformUpdated = true;
}

void Node::setPosition(const Vec2& position)
{
    if (position == _position)
        return;
    _position = position;
    markTransformDirty();
}

void Node::setContentSize(const Size& size)
{
    assertOnCocosThread();
    if (size == _contentSize)
        return;
    _contentSize = size;
    // Derived from both size and anchor, so setAnchorPoint repeats it. A 200 by 100 node with
    // anchor (0.5, 0.5) gets (100, 50).
    _anchorPointInPoints = Vec2(_contentSize.width * _anchorPoint.x, _contentSize.height * _anchorPoint.y);
    _contentSizeDirty = true;
    markTransformDirty();
}

void Node::setAnchorPoint(const Vec2& anchor)
{
    assertOnCocosThread();
    if (anchor == _anchorPoint)
        return;
    _anchorPoint = anchor;
    _anchorPointInPoints = Vec2(_contentSize.width * _anchorPoint.x, _contentSize.height * _anchorPoint.y);
    markTransformDirty();
}

void Node::setIgnoreAnchorPointForPosition(bool ignore)
{
    assertOnCocosThread();
    if (ignore == _ignoreAnchorPointForPosition)
        return;
    _ignoreAnchorPointForPosition = ignore;
    markTransformDirty();
}

void Node::setScale(float scale) { setScale(scale, scale); }

void Node::setScale(float scaleX, float scaleY)
{
    _scaleX = scaleX;
    _scaleY = scaleY;
    markTransformDirty();
}

void Node::setScaleX(float scaleX) { setScale(scaleX, _scaleY); }

void Node::setScaleY(float scaleY) { setScale(_scaleX, scaleY); }

void Node::setRotation(float degrees)
{
    _rotation = degrees;
    markTransformDirty();
}

void Node::setVisible(bool visible)
{
    assertOnCocosThread();
    if (visible == _visible)
        return;
    _visible = visible;
    if (_visible)
        markTransformDirty();
}

// Rebuilds the cached matrix only when a setter has marked it dirty. The reference is to that
// cache, so a later rebuild changes what the caller sees; copy it to keep it.
const Mat4& Node::getNodeToParentTransform() const
{
    if (!_transformDirty)
        return _transform;
    Vec2 origin = _position;
    // Here the position places the lower-left corner instead of the anchor. With position (10, 20)
    // and anchor points (50, 50) the origin is (60, 70), and the final translation by the negated
    // anchor brings an unscaled, unrotated corner back to (10, 20). Scale and rotation still pivot
    // on the anchor.
    if (_ignoreAnchorPointForPosition)
        origin += _anchorPointInPoints;
    // Clockwise degrees are a counter-clockwise turn by the negated angle.
    const float radians = -_rotation * std::numbers::pi_v<float> / 180.0f;
    // Applied to a point from right to left: anchor to zero, scale, rotate, then move into place.
    // For a 100 by 100 node anchored at its middle, with scale 2 and position (200, 200), corner
    // (0, 0) goes to (-50, -50), (-100, -100) and finally (100, 100).
    _transform = Mat4::createTranslation(origin.x, origin.y, 0.0f) * Mat4::createRotationZ(radians) *
                 Mat4::createScale(_scaleX, _scaleY, 1.0f) *
                 Mat4::createTranslation(-_anchorPointInPoints.x, -_anchorPointInPoints.y, 0.0f);
    // Multiplied on the right, so it acts on node-space points before the anchor, scale and
    // rotation do.
    if (_additionalTransform)
        _transform = _transform * *_additionalTransform;
    _transformDirty = false;
    return _transform;
}

// Each parent is multiplied on the left, since its transform applies after those below it. The
// ancestor's own transform is left out; with null the walk goes through the root and gives world
// space.
Mat4 Node::getNodeToParentTransform(const Node* ancestor) const
{
    Mat4 t = getNodeToParentTransform();
    for (const Node* p = _parent; p && p != ancestor; p = p->_parent)
        t = p->getNodeToParentTransform() * t;
    return t;
}

void Node::setNodeToParentTransform(const Mat4& transform)
{
    assertOnCocosThread();
    _transform = transform;
    // Without this the next read would rebuild the matrix and lose the given one. It lasts only
    // until some setter calls markTransformDirty.
    _transformDirty = false;
    _transformUpdated = true;
}

// The node owns a copy, so the caller's matrix need not outlive the call. Null removes it. Both
// cases mark the transform dirty because the cached matrix has the old one multiplied in.
void Node::setAdditionalTransform(const Mat4* additionalTransform)
{
    assertOnCocosThread();
    if (additionalTransform) {
        if (!_additionalTransform)
            _additionalTransform = new Mat4();
        *_additionalTransform = *additionalTransform;
    } else {
        delete _additionalTransform;
        _additionalTransform = nullptr;
    }
    markTransformDirty();
}

Mat4 Node::getParentToNodeTransform() const { return getNodeToParentTransform().getInversed(); }

Mat4 Node::getNodeToWorldTransform() const { return getNodeToParentTransform(nullptr); }

Mat4 Node::getWorldToNodeTransform() const { return getNodeToWorldTransform().getInversed(); }

Vec2 Node::convertToNodeSpace(const Vec2& worldPoint) const
{
    return getWorldToNodeTransform().transformPoint(worldPoint);
}

Vec2 Node::convertToWorldSpace(const Vec2& nodePoint) const
{
    return getNodeToWorldTransform().transformPoint(nodePoint);
}

// Measured from the anchor instead of the lower-left corner: the centre of a 100 by 100 node
// anchored at its middle is (50, 50) in node space and (0, 0) here.
Vec2 Node::convertToNodeSpaceAR(const Vec2& worldPoint) const
{
    return convertToNodeSpace(worldPoint) - _anchorPointInPoints;
}

Vec2 Node::convertToWorldSpaceAR(const Vec2& nodePoint) const
{
    return convertToWorldSpace(nodePoint + _anchorPointInPoints);
}

// In the parent's space and from this node's content size alone; children do not widen it.
Rect Node::getBoundingBox() const
{
    return getNodeToParentTransform().transformRect(Rect(Vec2::ZERO, _contentSize));
}

// --- Opacity -----------------------------------------------------------------------------

void Node::setOpacity(uint8_t opacity)
{
    _realOpacity = opacity;
    _displayedOpacity = opacity;
    updateCascadeOpacity();
}

// One step up is enough, because the parent's displayed opacity already includes whatever it took
// from its own ancestors. A parent that does not cascade counts as fully opaque.
void Node::updateCascadeOpacity()
{
    uint8_t parentOpacity = 255;
    if (_parent && _parent->isCascadeOpacityEnabled())
        parentOpacity = _parent->getDisplayedOpacity();
    updateDisplayedOpacity(parentOpacity);
}

void Node::updateDisplayedOpacity(uint8_t parentOpacity)
{
    // Starts from the real opacity, so repeated updates do not compound. The result is truncated:
    // 128 under a parent at 128 is 64.25, stored as 64.
    _displayedOpacity = static_cast<uint8_t>(_realOpacity * parentOpacity / 255.0f);
    updateColor();
    if (_cascadeOpacityEnabled)
        for (Node* child : _children)
            child->updateDisplayedOpacity(_displayedOpacity);
}

void Node::setCascadeOpacityEnabled(bool enabled)
{
    if (enabled == _cascadeOpacityEnabled)
        return;
    _cascadeOpacityEnabled = enabled;
    if (enabled)
        updateCascadeOpacity();
    else
        disableCascadeOpacity();
}

void Node::disableCascadeOpacity()
{
    _displayedOpacity = _realOpacity;
    // Passing 255 removes this node's share, so the children return to their own opacity and pass
    // that on if they cascade.
    for (Node* child : _children)
        child->updateDisplayedOpacity(255);
}

// --- Colour ------------------------------------------------------------------------------

void Node::setColor(const Color3B& color)
{
    _realColor = color;
    _displayedColor = color;
    updateCascadeColor();
}

void Node::updateCascadeColor()
{
    Color3B parentColor = Color3B::WHITE;
    if (_parent && _parent->isCascadeColorEnabled())
        parentColor = _parent->getDisplayedColor();
    updateDisplayedColor(parentColor);
}

void Node::updateDisplayedColor(const Color3B& parentColor)
{
    // Per channel, truncated as for opacity: 200 under a parent's 128 gives 100. A white parent
    // leaves the colour unchanged.
    const auto scale = [](uint8_t own, uint8_t parent) { return static_cast<uint8_t>(own * parent / 255.0f); };
    _displayedColor = Color3B(scale(_realColor.r, parentColor.r), scale(_realColor.g, parentColor.g),
                              scale(_realColor.b, parentColor.b));
    // The hook by which a subclass refreshes vertex colours; it must follow the new
    // _displayedColor, which it reads.
    updateColor();
    if (_cascadeColorEnabled)
        for (Node* child : _children)
            child->updateDisplayedColor(_displayedColor);
}

void Node::setCascadeColorEnabled(bool enabled)
{
    if (enabled == _cascadeColorEnabled)
        return;
    _cascadeColorEnabled = enabled;
    if (enabled)
        updateCascadeColor();
    else
        disableCascadeColor();
}

void Node::disableCascadeColor()
{
    _displayedColor = _realColor;
    for (Node* child : _children)
        child->updateDisplayedColor(Color3B::WHITE);
}

} // namespace cocos2d
