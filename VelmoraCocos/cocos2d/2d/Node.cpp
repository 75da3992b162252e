// Node: the tree, the life cycle, identity, scheduling and visiting. Geometry, opacity
// and colour are in NodeGeometry.cpp.
#include "cocos2d/2d/Node.h"

#include "cocos2d/2d/ActionManager.h"
#include "cocos2d/2d/Scene.h"
#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/base/EventDispatcher.h"
#include "cocos2d/base/Scheduler.h"
#include "cocos2d/renderer/GLProgram.h"

#include "log/KXLog.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace cocos2d {

namespace {

// Arrival numbers break ties between siblings of the same z-order.
unsigned int g_orderOfArrival = 0;

// See getTreeVersion.
uint64_t g_treeVersion = 0;

// Holds a reference to each node of a list for as long as a walk over it calls out,
// since a callee may remove any of them.
class RetainedCopy {
public:
    // The list itself is copied as well, so adding or removing children during the walk cannot
    // invalidate its iterators.
    explicit RetainedCopy(const std::vector<Node*>& nodes) : m_nodes(nodes)
    {
        for (Node* n : m_nodes)
            n->retain();
    }
    ~RetainedCopy()
    {
        for (Node* n : m_nodes)
            n->release();
    }
    // A copy would release references it never took.
    RetainedCopy(const RetainedCopy&) = delete;
    RetainedCopy& operator=(const RetainedCopy&) = delete;
    const std::vector<Node*>& nodes() const { return m_nodes; }

private:
    std::vector<Node*> m_nodes;
};

} // namespace

Node* Node::create()
{
    // The node starts with one reference, which autorelease hands to the pool; a caller that keeps
    // the node must retain it.
    auto* node = new (std::nothrow) Node();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

Node::Node() : _realColor(Color3B::WHITE), _displayedColor(Color3B::WHITE)
{
    // A new node may reuse the address of one the dispatcher has ordered before.
    ++g_treeVersion;
    // Without a director the three services stay null, which is why each use of them in this class
    // checks first.
    if (Director* director = Director::getInstance()) {
        _scheduler = director->getScheduler();
        _eventDispatcher = director->getEventDispatcher();
        _actionManager = director->getActionManager();
    }
    if (_scheduler)
        _scheduler->retain();
    if (_eventDispatcher)
        _eventDispatcher->retain();
    if (_actionManager)
        _actionManager->retain();
}

Node::~Node()
{
    // A child held elsewhere outlives this node, so its parent pointer is cleared before the
    // list's reference is dropped. The children get neither onExit nor cleanup from here.
    for (Node* child : _children) {
        child->_parent = nullptr;
        child->release();
    }
    _children.clear();
    // Nothing may call back into a node that is gone.
    if (_scheduler) {
        _scheduler->unscheduleAllForTarget(this);
        _scheduler->release();
    }
    if (_eventDispatcher) {
        _eventDispatcher->removeEventListenersForTarget(this);
        _eventDispatcher->release();
    }
    if (_actionManager) {
        _actionManager->removeAllActionsFromTarget(this);
        _actionManager->release();
    }
    if (_glProgram)
        _glProgram->release();
    delete _additionalTransform;
    ++g_treeVersion;
}

bool Node::init() { return true; }

uint64_t Node::getTreeVersion() { return g_treeVersion; }

// --- The tree ----------------------------------------------------------------------------

void Node::addChild(Node* child) { addChild(child, child ? child->_localZOrder : 0); }

// Passing the child's own name back leaves its name as it was, and its tag is not touched.
void Node::addChild(Node* child, int localZOrder)
{
    if (child)
        addChildHelper(child, localZOrder, INVALID_TAG, child->_name, false);
    else
        addChildHelper(nullptr, localZOrder, INVALID_TAG, std::string(), false);
}

// Sets the tag and keeps the child's name; the empty name passed on is not used.
void Node::addChild(Node* child, int localZOrder, int tag)
{
    assertOnCocosThread();
    addChildHelper(child, localZOrder, tag, std::string(), true);
}

// Sets the name and keeps the child's tag; INVALID_TAG is only a filler here.
void Node::addChild(Node* child, int localZOrder, const std::string& name)
{
    assertOnCocosThread();
    addChildHelper(child, localZOrder, INVALID_TAG, name, false);
}

// The path shared by the addChild overloads. The refusals come before the first change, so a
// refused child keeps its place, name, tag and reference count.
void Node::addChildHelper(Node* child, int localZOrder, int tag, const std::string& name, bool setTag)
{
    assertOnCocosThread();
    if (!child) {
        KXLogLine(LOG_LEVEL_WARNING, "Node::addChild: no child given");
        return;
    }
    if (child->_parent) {
        KXLogLine(LOG_LEVEL_WARNING, "Node::addChild: '%s' already has a parent", child->_name.c_str());
        return;
    }
    // Only a root gets this far, so this catches adding a tree's root under one of its own nodes.
    // In A > B > C, adding A to C walks C, B, A and stops. Such a loop would make the climb in
    // getScene endless.
    for (const Node* n = this; n; n = n->_parent) {
        if (n == child) {
            KXLogLine(LOG_LEVEL_WARNING, "Node::addChild: '%s' cannot become its own descendant", child->_name.c_str());
            return;
        }
    }
    insertChild(child, localZOrder);
    if (setTag)
        child->setTag(tag);
    else
        child->setName(name);
    // The child is listed, named and linked before it enters, so its onEnter can already look up
    // its parent and siblings.
    child->setParent(this);
    if (_running)
        child->onEnter();
    // The new child has not yet been scaled by this node's displayed colour and opacity, so both
    // are handed down again.
    if (_cascadeColorEnabled)
        updateCascadeColor();
    if (_cascadeOpacityEnabled)
        updateCascadeOpacity();
}

// Takes a reference for the list and keeps it sorted by z-order, which visit relies on. The list
// must already be sorted, and the child must not be in it. Adding z 0 to 0, 0, 5 puts the child at
// index 2, so it is drawn after its equals.
void Node::insertChild(Node* child, int localZOrder)
{
    assertOnCocosThread();
    child->retain();
    child->_localZOrder = localZOrder;
    child->_orderOfArrival = ++g_orderOfArrival;
    // The newest arrival goes behind every sibling of the same z-order.
    auto at = std::upper_bound(_children.begin(), _children.end(), localZOrder,
                               [](int z, const Node* n) { return z < n->_localZOrder; });
    _children.insert(at, child);
    ++g_treeVersion;
}

// Searches direct children only; among equal tags the first in draw order wins.
Node* Node::getChildByTag(int tag) const
{
    for (Node* child : _children)
        if (child->_tag == tag)
            return child;
    return nullptr;
}

Node* Node::getChildByName(const std::string& name) const
{
    for (Node* child : _children)
        if (child->_name == name)
            return child;
    return nullptr;
}

// Sets the link upwards only. It neither lists nor retains the child, so use addChild and
// removeChild to move a node.
void Node::setParent(Node* parent)
{
    assertOnCocosThread();
    _parent = parent;
    markTransformDirty();
}

// Climbs to the root and returns it if it is a Scene, which may be this node itself. A detached
// subtree has some other root and gives null.
Scene* Node::getScene() const
{
    const Node* root = this;
    while (root->_parent)
        root = root->_parent;
    return dynamic_cast<Scene*>(const_cast<Node*>(root));
}

void Node::removeFromParent() { removeFromParentAndCleanup(true); }

// The parent's reference may be the last one, so nothing here touches the node after the call, and
// a caller without its own reference must not either.
void Node::removeFromParentAndCleanup(bool cleanup)
{
    assertOnCocosThread();
    if (_parent)
        _parent->removeChild(this, cleanup);
}

// Null and nodes that are not direct children are ignored without a log line.
void Node::removeChild(Node* child, bool cleanup)
{
    if (_children.empty())
        return;
    assertOnCocosThread();
    if (!child || std::find(_children.begin(), _children.end(), child) == _children.end())
        return;
    detachChild(child, cleanup);
}

// Removes the first match only, even if several children share the tag.
void Node::removeChildByTag(int tag, bool cleanup)
{
    if (Node* child = getChildByTag(tag))
        removeChild(child, cleanup);
}

void Node::removeChildByName(const std::string& name, bool cleanup)
{
    if (Node* child = getChildByName(name))
        removeChild(child, cleanup);
}

// Exit and cleanup run while the child is still listed and linked, so its callbacks can reach the
// parent. Only then is it unlinked and the list's reference given up.
void Node::detachChild(Node* child, bool doCleanup)
{
    assertOnCocosThread();
    // Kept alive across its own exit, which may remove it again.
    child->retain();
    if (_running && child->_running)
        child->onExit();
    if (doCleanup)
        child->cleanup();
    // Searched again because onExit or cleanup may already have removed the child. In that case
    // the inner call has released the list's reference, and only the one taken above is left to
    // drop.
    auto it = std::find(_children.begin(), _children.end(), child);
    if (it != _children.end()) {
        _children.erase(it);
        ++g_treeVersion;
        child->setParent(nullptr);
        // Full opacity and white undo the old parent's scaling, so the child shows its own values
        // again.
        if (_cascadeOpacityEnabled)
            child->updateDisplayedOpacity(255);
        if (_cascadeColorEnabled)
            child->updateDisplayedColor(Color3B::WHITE);
        child->release();
    }
    child->release();
}

void Node::removeAllChildren() { removeAllChildrenWithCleanup(true); }

// Empties the list before calling out, so a callback that removes one of these children finds
// nothing to remove. The list's references move along with the swap and are released once each
// below.
void Node::removeAllChildrenWithCleanup(bool cleanup)
{
    assertOnCocosThread();
    std::vector<Node*> children;
    children.swap(_children);
    ++g_treeVersion;
    for (Node* child : children) {
        if (_running && child->_running)
            child->onExit();
        if (cleanup)
            child->cleanup();
        // Cleared only after the exit and cleanup, which may still ask for the parent.
        child->setParent(nullptr);
        if (_cascadeOpacityEnabled)
            child->updateDisplayedOpacity(255);
        if (_cascadeColorEnabled)
            child->updateDisplayedColor(Color3B::WHITE);
        child->release();
    }
}

// Gives the child a new arrival number, so it moves after its equals even when the z-order is
// unchanged. The old reference is dropped last, so the count cannot reach zero in between.
void Node::reorderChild(Node* child, int localZOrder)
{
    assertOnCocosThread();
    auto it = std::find(_children.begin(), _children.end(), child);
    if (it == _children.end())
        return;
    _children.erase(it);
    insertChild(child, localZOrder);
    child->release(); // insertChild took a second reference
}

// A listed node must go through its parent, since changing the field alone would leave the list
// unsorted. Without a parent the value is stored and used by a later addChild(child).
void Node::setLocalZOrder(int localZOrder)
{
    assertOnCocosThread();
    if (_parent)
        _parent->reorderChild(this, localZOrder);
    else
        _localZOrder = localZOrder;
}

// --- Identity ----------------------------------------------------------------------------

void Node::setTag(int tag)
{
    assertOnCocosThread();
    _tag = tag;
}

void Node::setName(const std::string& name)
{
    assertOnCocosThread();
    _name = name;
}

void Node::setUserData(void* userData)
{
    assertOnCocosThread();
    _userData = userData;
}

std::string Node::getDescription() const
{
    // The longest text, with a ten-digit negative tag, is 26 characters and so fits.
    char text[64];
    std::snprintf(text, sizeof text, "<Node | Tag = %d>", _tag);
    return text;
}

// --- Life cycle --------------------------------------------------------------------------

void Node::onEnter()
{
    assertOnCocosThread();
    // Set before the children enter. A child added by a callback from here on is entered by
    // addChildHelper, and is missing from the copy below if it was added during the walk.
    _running = true;
    // Also lifts a pause() made before the node entered.
    resume();
    RetainedCopy children(_children);
    // The parent test skips a child that an earlier sibling's onEnter has removed.
    for (Node* child : children.nodes())
        if (child->_parent == this)
            child->onEnter();
}

void Node::onExit()
{
    assertOnCocosThread();
    {
        // Children leave first, while this node still counts as running. The running test skips
        // those that have already left, for example through detachChild.
        RetainedCopy children(_children);
        for (Node* child : children.nodes())
            if (child->_parent == this && child->_running)
                child->onExit();
    }
    pause();
    _running = false;
}

// Leaves the tree as it is: the children stay attached and can be used again, but their actions
// and callbacks must be started anew. The walk has no parent test, so a child removed during it is
// still cleaned up.
void Node::cleanup()
{
    assertOnCocosThread();
    stopAllActions();
    unscheduleAllCallbacks();
    if (_eventDispatcher)
        _eventDispatcher->removeEventListenersForTarget(this);
    RetainedCopy children(_children);
    for (Node* child : children.nodes())
        child->cleanup();
}

// onExit relies on this to stop a node that has left the scene without losing its actions,
// callbacks and listeners; resume() in onEnter sets them going again.
void Node::pause()
{
    if (_actionManager)
        _actionManager->pauseTarget(this);
    if (_scheduler)
        _scheduler->pauseTarget(this);
    if (_eventDispatcher)
        _eventDispatcher->pauseEventListenersForTarget(this);
}

void Node::resume()
{
    if (_actionManager)
        _actionManager->resumeTarget(this);
    if (_scheduler)
        _scheduler->resumeTarget(this);
    if (_eventDispatcher)
        _eventDispatcher->resumeEventListenersForTarget(this);
}

// --- Scheduling --------------------------------------------------------------------------

void Node::scheduleUpdate() { scheduleUpdateWithPriority(0); }

// On a node that is not running the update is registered as paused, and resume() in onEnter starts
// it. The other schedule calls and runAction do the same.
void Node::scheduleUpdateWithPriority(int priority)
{
    if (_scheduler)
        _scheduler->scheduleUpdate(this, priority, !_running);
}

void Node::unscheduleUpdate()
{
    if (_scheduler)
        _scheduler->unscheduleUpdate(this);
}

void Node::update(float) {}

void Node::schedule(const std::function<void(float)>& callback, float interval, const std::string& key)
{
    schedule(callback, interval, Scheduler::REPEAT_FOREVER, 0.0f, key);
}

void Node::schedule(const std::function<void(float)>& callback, float interval, unsigned int repeat, float delay,
                    const std::string& key)
{
    if (_scheduler)
        _scheduler->schedule(callback, this, interval, repeat, delay, !_running, key);
}

// A repeat count of 0 adds no calls after the first, so the callback runs once, after the delay.
void Node::scheduleOnce(const std::function<void(float)>& callback, float delay, const std::string& key)
{
    schedule(callback, 0.0f, 0, delay, key);
}

void Node::unschedule(const std::string& key)
{
    if (_scheduler)
        _scheduler->unschedule(key, this);
}

void Node::unscheduleAllCallbacks()
{
    if (_scheduler)
        _scheduler->unscheduleAllForTarget(this);
}

bool Node::isScheduled(const std::string& key) const { return _scheduler && _scheduler->isScheduled(key, this); }

// --- Actions -----------------------------------------------------------------------------

Action* Node::runAction(Action* action)
{
    assertOnCocosThread();
    if (!action) {
        KXLogLine(LOG_LEVEL_WARNING, "Node::runAction: no action given");
        return nullptr;
    }
    // The action comes back only if the manager took it, so a null result means that nothing was
    // started.
    if (!_actionManager || !_actionManager->addAction(action, this, !_running))
        return nullptr;
    return action;
}

void Node::stopAllActions()
{
    if (_actionManager)
        _actionManager->removeAllActionsFromTarget(this);
}

// Only the action is passed on, while the tag versions below limit themselves to this node.
void Node::stopAction(Action* action)
{
    if (_actionManager)
        _actionManager->removeAction(action);
}

void Node::stopActionByTag(int tag)
{
    if (_actionManager)
        _actionManager->removeActionByTag(tag, this);
}

void Node::stopAllActionsByTag(int tag)
{
    if (_actionManager)
        _actionManager->removeAllActionsByTag(tag, this);
}

// Without an action manager the answer is null, the same as for a tag that is not found.
Action* Node::getActionByTag(int tag) const
{
    return _actionManager ? _actionManager->getActionByTag(tag, this) : nullptr;
}

size_t Node::getNumberOfRunningActions() const
{
    return _actionManager ? _actionManager->getNumberOfRunningActionsInTarget(this) : 0;
}

// --- Engine services ---------------------------------------------------------------------

void Node::setScheduler(Scheduler* scheduler)
{
    assertOnCocosThread();
    // Setting the same scheduler again must stop here, or the node would lose its callbacks below.
    if (scheduler == _scheduler)
        return;
    if (scheduler)
        scheduler->retain();
    if (_scheduler) {
        // The destructor clears only the current scheduler, so the old one must forget this node
        // now. The callbacks are not carried over and have to be scheduled again on the new one.
        _scheduler->unscheduleAllForTarget(this);
        _scheduler->release();
    }
    _scheduler = scheduler;
}

void Node::setEventDispatcher(EventDispatcher* dispatcher)
{
    assertOnCocosThread();
    // As with the scheduler, setting the same dispatcher again keeps the listeners, while a change
    // drops them from the old one. Null is accepted and leaves the node without a dispatcher.
    if (dispatcher == _eventDispatcher)
        return;
    if (dispatcher)
        dispatcher->retain();
    if (_eventDispatcher) {
        _eventDispatcher->removeEventListenersForTarget(this);
        _eventDispatcher->release();
    }
    _eventDispatcher = dispatcher;
}

void Node::setActionManager(ActionManager* actionManager)
{
    assertOnCocosThread();
    if (actionManager == _actionManager)
        return;
    // The new manager is retained before the old one is released, so the field is not left holding
    // an object without a reference.
    if (actionManager)
        actionManager->retain();
    if (_actionManager) {
        _actionManager->removeAllActionsFromTarget(this);
        _actionManager->release();
    }
    _actionManager = actionManager;
}

// --- Drawing -----------------------------------------------------------------------------

uint32_t Node::processParentFlags(const Mat4& parentTransform, uint32_t parentFlags)
{
    // A parent's change counts as the child's own. If the parent passes the transform flag (1) and
    // this node's size has changed (2), the draw and the children get 3.
    uint32_t flags = parentFlags;
    if (_transformUpdated)
        flags |= FLAGS_TRANSFORM_DIRTY;
    if (_contentSizeDirty)
        flags |= FLAGS_CONTENT_SIZE_DIRTY;
    // Computed on each visit, whatever the flags say, so it follows the transform the caller
    // passes. Clearing the two marks afterwards reports a change once.
    _modelViewTransform = parentTransform * getNodeToParentTransform();
    _transformUpdated = false;
    _contentSizeDirty = false;
    return flags;
}

void Node::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    // Skips the whole subtree and leaves the node's own marks set, so a change made while hidden
    // is reported on the first visible visit.
    if (!_visible)
        return;
    const uint32_t flags = processParentFlags(parentTransform, parentFlags);
    // Indexes with a bound check on each step: a draw may change the tree.
    size_t i = 0;
    // Relies on the list being sorted by z-order. With -2, -1, 0 and 3 this loop stops at index 2,
    // the node draws itself, and the loop after it goes on from there.
    for (; i < _children.size() && _children[i]->_localZOrder < 0; ++i)
        _children[i]->visit(renderer, _modelViewTransform, flags);
    draw(renderer, _modelViewTransform, flags);
    for (; i < _children.size(); ++i)
        _children[i]->visit(renderer, _modelViewTransform, flags);
}

void Node::draw(Renderer*, const Mat4&, uint32_t) {}

void Node::setGLProgram(GLProgram* program)
{
    assertOnCocosThread();
    if (program == _glProgram)
        return;
    // Retained before the old program is released; null just clears the field.
    if (program)
        program->retain();
    if (_glProgram)
        _glProgram->release();
    _glProgram = program;
}

} // namespace cocos2d
