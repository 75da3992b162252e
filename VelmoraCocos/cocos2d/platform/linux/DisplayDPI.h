// The dots per inch of an X display's default screen, from its size in pixels and in
// millimetres as the server reports them.
#pragma once

namespace cocos2d {

// displayName: as XOpenDisplay takes it (null: $DISPLAY). 0 when the display cannot be
// opened or reports no usable size.
int QueryDisplayDPI(const char* displayName);

} // namespace cocos2d
