/*
 * Hands out an autoreleased view whose loop calls raise a counter before running an optional
 * callback, so the callback already sees its own call counted.
 */
#include "cocos2d/platform/FakeGLView.h"

#include <new>

namespace cocos2d {

FakeGLView* FakeGLView::create(float width, float height)
{
    auto* view = new (std::nothrow) FakeGLView();
    if (!view)
        return nullptr;
    view->setFrameSize(width, height);
    view->setDesignResolutionSize(width, height, ResolutionPolicy::EXACT_FIT);
    view->autorelease();
    return view;
}

void FakeGLView::end()
{
    ++endCount;
    // Repeated calls are still counted, but the reference is released only once.
    if (_ended)
        return;
    _ended = true;
    release();
}

void FakeGLView::pollEvents()
{
    ++pollCount;
    if (onPoll)
        onPoll();
}

void FakeGLView::swapBuffers()
{
    ++swapCount;
    if (onSwap)
        onSwap();
}

void FakeGLView::clearBuffers()
{
    ++clearCount;
    if (onClear)
        onClear();
}

} // namespace cocos2d
