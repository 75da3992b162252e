/*
 * Keeps the running actions grouped by node, steps them once per update and releases those that
 * are done. Elements own the entries, while a map from node to element serves lookups and a
 * separate set holds the paused nodes. Removal goes through drop, which only nulls the entry;
 * compact erases the leftovers later. While an update is running compact does nothing, so the
 * indexes and element pointers used by the pass stay valid even when a step adds or removes
 * actions.
 */
#include "cocos2d/2d/ActionManager.h"

#include "cocos2d/2d/Action.h"
#include "cocos2d/2d/Node.h"
#include "cocos2d/base/CocosThread.h"

#include "log/KXLog.h"

#include <algorithm>

namespace cocos2d {

ActionManager::ActionManager() = default;

ActionManager::~ActionManager() { removeAllActions(); }

ActionManager::Element* ActionManager::find(const Node* target) const
{
    auto it = _byTarget.find(target);
    return it == _byTarget.end() ? nullptr : it->second;
}

bool ActionManager::addAction(Action* action, Node* target, bool paused)
{
    assertOnCocosThread();
    if (!action || !target) {
        KXLogLine(LOG_LEVEL_WARNING, "ActionManager::addAction: no %s given", action ? "node" : "action");
        return false;
    }
    // An action holds one target and one progress, so it cannot run on two nodes at once; a clone
    // is needed for that.
    if (action->getTarget()) {
        KXLogLine(LOG_LEVEL_WARNING, "ActionManager::addAction: the action is already running (tag %d)",
                  action->getTag());
        return false;
    }
    Element* element = find(target);
    if (!element) {
        // Each element is allocated on its own, so pointers to it, in the map and in a running
        // update, survive growth of the vector.
        _elements.push_back(std::make_unique<Element>());
        element = _elements.back().get();
        element->target = target;
        _byTarget[target] = element;
    }
    if (paused)
        _pausedTargets.insert(target);
    action->retain();
    // Marked fresh when added during an update, so the pass under way skips it and its first step
    // comes with the next frame. It is listed before it starts, so a lookup made from its start
    // already finds it.
    element->entries.push_back(Entry{action, _updating});
    action->startWithTarget(target);
    return true;
}

// The order matters. The entry is nulled first, so a stop that leads back into a removal finds
// nothing to drop a second time. The release comes last because it may destroy the action. The
// entry is not touched after stop, which may have caused the entries to be reallocated.
void ActionManager::drop(Entry& entry)
{
    Action* action = entry.action;
    if (!action)
        return;
    entry.action = nullptr;
    action->stop();
    action->release();
}

void ActionManager::removeAllActions()
{
    assertOnCocosThread();
    for (auto& element : _elements) {
        for (Entry& entry : element->entries)
            drop(entry);
        // A null target makes a running update leave this element alone and lets compact erase it.
        element->target = nullptr;
    }
    _byTarget.clear();
    _pausedTargets.clear();
    compact();
}

void ActionManager::removeAllActionsFromTarget(Node* target)
{
    assertOnCocosThread();
    // Done before the lookup, so a pause set on a node without actions is cleared as well.
    _pausedTargets.erase(target);
    Element* element = find(target);
    if (!element)
        return;
    // Unlisted first: a stop that calls back in finds nothing left to remove.
    _byTarget.erase(target);
    element->target = nullptr;
    for (size_t i = 0; i < element->entries.size(); ++i)
        drop(element->entries[i]);
    compact();
}

void ActionManager::removeAction(Action* action)
{
    assertOnCocosThread();
    if (!action)
        return;
    // The map holds no null node, so an action without an original target finds no element and
    // nothing happens.
    Element* element = find(action->getOriginalTarget());
    if (!element)
        return;
    for (size_t i = 0; i < element->entries.size(); ++i) {
        if (element->entries[i].action == action) {
            drop(element->entries[i]);
            break;
        }
    }
    compact();
}

void ActionManager::removeActionByTag(int tag, Node* target)
{
    assertOnCocosThread();
    Element* element = find(target);
    if (!element)
        return;
    for (size_t i = 0; i < element->entries.size(); ++i) {
        Action* action = element->entries[i].action;
        if (action && action->getTag() == tag) {
            drop(element->entries[i]);
            // Ends at the first match; later actions with the same tag keep running.
            break;
        }
    }
    compact();
}

void ActionManager::removeAllActionsByTag(int tag, Node* target)
{
    assertOnCocosThread();
    Element* element = find(target);
    if (!element)
        return;
    for (size_t i = 0; i < element->entries.size(); ++i) {
        Action* action = element->entries[i].action;
        if (action && action->getTag() == tag)
            drop(element->entries[i]);
    }
    compact();
}

Action* ActionManager::getActionByTag(int tag, const Node* target) const
{
    if (const Element* element = find(target))
        for (const Entry& entry : element->entries)
            if (entry.action && entry.action->getTag() == tag)
                return entry.action;
    return nullptr;
}

size_t ActionManager::getNumberOfRunningActionsInTarget(const Node* target) const
{
    const Element* element = find(target);
    if (!element)
        return 0;
    // Dropped entries stay in the list as nulls until compact runs, so the size of the list could
    // be too high during an update. Fresh actions and those of paused nodes are counted.
    return static_cast<size_t>(std::count_if(element->entries.begin(), element->entries.end(),
                                             [](const Entry& e) { return e.action != nullptr; }));
}

size_t ActionManager::getNumberOfRunningActions() const
{
    size_t count = 0;
    for (const auto& entry : _byTarget)
        count += getNumberOfRunningActionsInTarget(entry.first);
    return count;
}

void ActionManager::pauseTarget(Node* target)
{
    assertOnCocosThread();
    // The set is independent of the elements, so a node can be paused before it has an action.
    if (target)
        _pausedTargets.insert(target);
}

void ActionManager::resumeTarget(Node* target)
{
    assertOnCocosThread();
    _pausedTargets.erase(target);
}

bool ActionManager::isTargetPaused(const Node* target) const { return _pausedTargets.count(target) != 0; }

// Steps each listed action that is neither paused nor fresh. Say a node has A and B, and A's step
// removes B and adds C: the list becomes A, null, C. The pass skips the null and the fresh C, and
// compact then leaves A and C, both stepped next frame.
void ActionManager::update(float dt)
{
    assertOnCocosThread();
    // A step that calls update again gets no nested pass, so no action is stepped twice in one
    // frame.
    if (_updating)
        return;
    _updating = true;
    // Indexes, read afresh: a step may append elements and entries (held back as fresh)
    // and removals only null entries until the pass is over.
    const size_t elementCount = _elements.size();
    for (size_t i = 0; i < elementCount; ++i) {
        Element* element = _elements[i].get();
        if (!element->target || isTargetPaused(element->target))
            continue;
        for (size_t j = 0; j < element->entries.size() && element->target; ++j) {
            Action* action = element->entries[j].action;
            if (!action || element->entries[j].fresh)
                continue;
            // Kept alive across its own step, which may remove it.
            action->retain();
            action->step(dt);
            // The entry is compared again because the step may have removed the action, leaving
            // null here; dropping it then would release it twice.
            if (element->entries[j].action == action && action->isDone())
                drop(element->entries[j]);
            action->release();
        }
    }
    // Cleared before compact, which returns at once while the flag is set.
    _updating = false;
    // Fresh marks go only after the whole pass; cleared earlier, an action added by one step could
    // still be reached in the same frame.
    for (auto& element : _elements)
        for (Entry& entry : element->entries)
            entry.fresh = false;
    compact();
}

// Erases nulled entries first, since that may empty an element and so decide whether it goes too.
// The set of paused nodes is left alone, so a node that loses its last action here keeps its
// pause.
void ActionManager::compact()
{
    if (_updating)
        return;
    for (auto& element : _elements)
        std::erase_if(element->entries, [](const Entry& e) { return e.action == nullptr; });
    std::erase_if(_elements, [this](const std::unique_ptr<Element>& element) {
        if (element->target && !element->entries.empty())
            return false;
        if (element->target) {
            auto it = _byTarget.find(element->target);
            // The listing is erased only if it names this very element, so one that belongs to
            // another element for the same node survives.
            if (it != _byTarget.end() && it->second == element.get())
                _byTarget.erase(it);
        }
        return true;
    });
}

} // namespace cocos2d
