/*
 * Walks a node's subtree, children first, and merges each non-empty world-space box into one
 * running total.
 */
#include "cocos2d/base/Utils.h"

#include "cocos2d/2d/Node.h"

namespace cocos2d {
namespace utils {

namespace {

// any tells whether total holds a box yet; without it the union would always reach back to the
// origin.
void addBox(const Rect& box, Rect& total, bool& any)
{
    if (!(box.size.width > 0.0f) || !(box.size.height > 0.0f))
        return;
    total = any ? total.unionWithRect(box) : box;
    any = true;
}

void collect(const Node* node, Rect& total, bool& any)
{
    // Only children are tested, so an invisible starting node is still measured.
    for (const Node* child : node->getChildren())
        if (child->isVisible())
            collect(child, total, any);
    const Size& size = node->getContentSize();
    if (size.width > 0.0f && size.height > 0.0f)
        addBox(node->getNodeToWorldTransform().transformRect(Rect(Vec2::ZERO, size)), total, any);
}

} // namespace

Rect getCascadeBoundingBox(Node* node)
{
    Rect total;
    bool any = false;
    if (node)
        collect(node, total, any);
    return any ? total : Rect::ZERO;
}

} // namespace utils
} // namespace cocos2d
