// Small helpers over the scene graph.
#pragma once

#include "cocos2d/math/Geometry.h"

namespace cocos2d {

class Node;

namespace utils {

// The smallest axis-aligned rectangle, in world coordinates, around the node's content
// and that of every visible descendant (an invisible node hides its subtree). Empty
// content adds nothing; with nothing to hold the result is Rect::ZERO.
Rect getCascadeBoundingBox(Node* node);

} // namespace utils
} // namespace cocos2d
