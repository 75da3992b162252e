// The scene-graph node: a tree of reference-counted nodes, each with a transform,
// visibility, opacity and colour that may cascade to its children, a life cycle
// (onEnter when it joins a running scene, onExit when it leaves, cleanup when it is
// done with), scheduled callbacks and running actions.
//
// Children are kept in draw order: by local z-order, then by arrival. Children below
// z 0 are drawn before their parent, the others after it.
//
// A plain node is anchored at its bottom-left corner (0, 0); sprites, labels and
// widgets set a centred anchor. The position places the anchor point in the parent,
// unless the anchor is ignored for the position (scenes), when it places the bottom-left
// corner. Rotation is in degrees, clockwise.
//
// Cocos thread only; the mutators say so by calling assertOnCocosThread().
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/math/Color.h"
#include "cocos2d/math/Geometry.h"
#include "cocos2d/math/Mat4.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cocos2d {

class Action;
class ActionManager;
class EventDispatcher;
class GLProgram;
class Renderer;
class Scene;
class Scheduler;

// What changed since a node was last visited, handed down the tree to draw().
enum : uint32_t {
    FLAGS_TRANSFORM_DIRTY = 1u << 0,
    FLAGS_CONTENT_SIZE_DIRTY = 1u << 1,
    FLAGS_DIRTY_MASK = FLAGS_TRANSFORM_DIRTY | FLAGS_CONTENT_SIZE_DIRTY,
};

class Node : public Ref {
public:
    static constexpr int INVALID_TAG = -1;

    // Autoreleased; null when out of memory.
    static Node* create();
    virtual bool init();

    // --- The tree -------------------------------------------------------------------------
    // The child is retained. A child that already has a parent, or that is this node or
    // one of its ancestors, is refused with a WARNING.
    virtual void addChild(Node* child);
    virtual void addChild(Node* child, int localZOrder);
    virtual void addChild(Node* child, int localZOrder, int tag);
    virtual void addChild(Node* child, int localZOrder, const std::string& name);
    virtual Node* getChildByTag(int tag) const;
    virtual Node* getChildByName(const std::string& name) const;
    // In draw order.
    const std::vector<Node*>& getChildren() const { return _children; }
    size_t getChildrenCount() const { return _children.size(); }
    virtual void setParent(Node* parent);
    Node* getParent() const { return _parent; }
    // The running scene this node is in, or null.
    Scene* getScene() const;

    virtual void removeFromParent();
    virtual void removeFromParentAndCleanup(bool cleanup);
    virtual void removeChild(Node* child, bool cleanup = true);
    virtual void removeChildByTag(int tag, bool cleanup = true);
    virtual void removeChildByName(const std::string& name, bool cleanup = true);
    virtual void removeAllChildren();
    virtual void removeAllChildrenWithCleanup(bool cleanup);
    // Moves the child to its new z-order, behind the siblings already there.
    virtual void reorderChild(Node* child, int localZOrder);
    virtual void setLocalZOrder(int localZOrder);
    int getLocalZOrder() const { return _localZOrder; }
    unsigned int getOrderOfArrival() const { return _orderOfArrival; }
    // Changes whenever any node is made or destroyed, or a child is added, removed or
    // reordered anywhere: what the event dispatcher's draw-order cache is checked against.
    static uint64_t getTreeVersion();

    // --- Geometry -------------------------------------------------------------------------
    virtual void setPosition(const Vec2& position);
    void setPosition(float x, float y) { setPosition(Vec2(x, y)); }
    const Vec2& getPosition() const { return _position; }
    float getPositionX() const { return _position.x; }
    float getPositionY() const { return _position.y; }
    void setPositionX(float x) { setPosition(Vec2(x, _position.y)); }
    void setPositionY(float y) { setPosition(Vec2(_position.x, y)); }
    virtual void setContentSize(const Size& size);
    const Size& getContentSize() const { return _contentSize; }
    virtual void setAnchorPoint(const Vec2& anchor);
    const Vec2& getAnchorPoint() const { return _anchorPoint; }
    const Vec2& getAnchorPointInPoints() const { return _anchorPointInPoints; }
    virtual void setIgnoreAnchorPointForPosition(bool ignore);
    bool isIgnoreAnchorPointForPosition() const { return _ignoreAnchorPointForPosition; }
    virtual void setScale(float scale);
    virtual void setScale(float scaleX, float scaleY);
    virtual void setScaleX(float scaleX);
    virtual void setScaleY(float scaleY);
    float getScale() const { return _scaleX; }
    float getScaleX() const { return _scaleX; }
    float getScaleY() const { return _scaleY; }
    virtual void setRotation(float degrees);
    float getRotation() const { return _rotation; }
    virtual void setVisible(bool visible);
    bool isVisible() const { return _visible; }

    virtual const Mat4& getNodeToParentTransform() const;
    // Up to, not including, the ancestor (null: the whole way up).
    Mat4 getNodeToParentTransform(const Node* ancestor) const;
    // Replaces the computed transform until a geometry setter is called again.
    virtual void setNodeToParentTransform(const Mat4& transform);
    // Applied in the node's own space, before its computed transform; null clears it.
    void setAdditionalTransform(const Mat4* additionalTransform);
    Mat4 getParentToNodeTransform() const;
    Mat4 getNodeToWorldTransform() const;
    Mat4 getWorldToNodeTransform() const;
    Vec2 convertToNodeSpace(const Vec2& worldPoint) const;
    Vec2 convertToWorldSpace(const Vec2& nodePoint) const;
    // The same, measured from the anchor point.
    Vec2 convertToNodeSpaceAR(const Vec2& worldPoint) const;
    Vec2 convertToWorldSpaceAR(const Vec2& nodePoint) const;
    // The content rectangle in the parent's space, axis-aligned.
    Rect getBoundingBox() const;

    // --- Opacity and colour -------------------------------------------------------------
    // The displayed values are the node's own scaled by its parent's displayed ones when
    // the parent cascades them.
    virtual void setOpacity(uint8_t opacity);
    uint8_t getOpacity() const { return _realOpacity; }
    uint8_t getDisplayedOpacity() const { return _displayedOpacity; }
    virtual void updateDisplayedOpacity(uint8_t parentOpacity);
    virtual void setCascadeOpacityEnabled(bool enabled);
    bool isCascadeOpacityEnabled() const { return _cascadeOpacityEnabled; }
    virtual void setColor(const Color3B& color);
    const Color3B& getColor() const { return _realColor; }
    const Color3B& getDisplayedColor() const { return _displayedColor; }
    virtual void updateDisplayedColor(const Color3B& parentColor);
    virtual void setCascadeColorEnabled(bool enabled);
    bool isCascadeColorEnabled() const { return _cascadeColorEnabled; }

    // --- Identity ---------------------------------------------------------------------------
    virtual void setTag(int tag);
    int getTag() const { return _tag; }
    virtual void setName(const std::string& name);
    const std::string& getName() const { return _name; }
    virtual void setUserData(void* userData);
    void* getUserData() const { return _userData; }
    virtual std::string getDescription() const;

    // --- Life cycle -------------------------------------------------------------------------
    // A node enters before its children and exits after them, so that a child always
    // sees a running parent.
    virtual void onEnter();
    virtual void onExit();
    // Stops the node's actions, unschedules its callbacks and removes its listeners, and
    // its children's.
    virtual void cleanup();
    bool isRunning() const { return _running; }
    // Pauses or resumes this node's actions, callbacks and listeners; children are not
    // touched.
    virtual void pause();
    virtual void resume();

    // --- Scheduling -------------------------------------------------------------------------
    void scheduleUpdate();
    void scheduleUpdateWithPriority(int priority);
    void unscheduleUpdate();
    virtual void update(float delta);
    void schedule(const std::function<void(float)>& callback, float interval, const std::string& key);
    void schedule(const std::function<void(float)>& callback, float interval, unsigned int repeat, float delay,
                  const std::string& key);
    void scheduleOnce(const std::function<void(float)>& callback, float delay, const std::string& key);
    void unschedule(const std::string& key);
    void unscheduleAllCallbacks();
    bool isScheduled(const std::string& key) const;

    // --- Actions ----------------------------------------------------------------------------
    // Starts the action on this node; it is paused while the node is not running. Null,
    // or an action already running somewhere, is refused with a WARNING (returns null).
    Action* runAction(Action* action);
    void stopAllActions();
    void stopAction(Action* action);
    void stopActionByTag(int tag);
    void stopAllActionsByTag(int tag);
    Action* getActionByTag(int tag) const;
    size_t getNumberOfRunningActions() const;

    // --- Engine services --------------------------------------------------------------------
    // Retained; the director's by default.
    virtual void setScheduler(Scheduler* scheduler);
    Scheduler* getScheduler() const { return _scheduler; }
    virtual void setEventDispatcher(EventDispatcher* dispatcher);
    EventDispatcher* getEventDispatcher() const { return _eventDispatcher; }
    // Stops the node's actions in the manager it leaves.
    virtual void setActionManager(ActionManager* actionManager);
    ActionManager* getActionManager() const { return _actionManager; }

    // --- Drawing ----------------------------------------------------------------------------
    // Draws the subtree of a visible node into the renderer's queue.
    virtual void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags);
    // Queues this node's own commands; a plain node has none.
    virtual void draw(Renderer* renderer, const Mat4& transform, uint32_t flags);
    // The model-view transform of the latest visit.
    const Mat4& getModelViewTransform() const { return _modelViewTransform; }
    // The program the node draws with; retained. A plain node draws nothing with it.
    virtual void setGLProgram(GLProgram* program);
    GLProgram* getGLProgram() const { return _glProgram; }

protected:
    Node();
    ~Node() override;

    // Derived classes refresh what depends on the displayed colour and opacity.
    virtual void updateColor() {}

    void addChildHelper(Node* child, int localZOrder, int tag, const std::string& name, bool setTag);
    void insertChild(Node* child, int localZOrder);
    void detachChild(Node* child, bool doCleanup);
    uint32_t processParentFlags(const Mat4& parentTransform, uint32_t parentFlags);
    void updateCascadeOpacity();
    void disableCascadeOpacity();
    void updateCascadeColor();
    void disableCascadeColor();
    void markTransformDirty();

    std::vector<Node*> _children; // retained, in draw order
    Node* _parent = nullptr;      // not retained

    Vec2 _position;
    Size _contentSize;
    Vec2 _anchorPoint;
    Vec2 _anchorPointInPoints;
    bool _ignoreAnchorPointForPosition = false;
    float _scaleX = 1.0f;
    float _scaleY = 1.0f;
    float _rotation = 0.0f;
    bool _visible = true;
    int _localZOrder = 0;
    unsigned int _orderOfArrival = 0;

    mutable Mat4 _transform;
    mutable bool _transformDirty = true;
    Mat4* _additionalTransform = nullptr; // owned
    bool _transformUpdated = true;        // since the last visit
    bool _contentSizeDirty = true;        // since the last visit
    Mat4 _modelViewTransform;

    uint8_t _realOpacity = 255;
    uint8_t _displayedOpacity = 255;
    Color3B _realColor;
    Color3B _displayedColor;
    bool _cascadeOpacityEnabled = false;
    bool _cascadeColorEnabled = false;

    int _tag = INVALID_TAG;
    std::string _name;
    void* _userData = nullptr;
    bool _running = false;

    Scheduler* _scheduler = nullptr;             // retained
    EventDispatcher* _eventDispatcher = nullptr; // retained
    ActionManager* _actionManager = nullptr;     // retained
    GLProgram* _glProgram = nullptr;             // retained
};

} // namespace cocos2d
