// Synthetic key presses for the client's own user interface: a key goes down and up
// as if typed, through the X server's XTEST extension, so whatever has keyboard focus
// receives it. Main thread.
#pragma once

// keyCode: an X keysym (XK_Return, XK_a, ...), the layout-free name of a key. With press
// true the key goes down and then up; with false nothing happens. A keysym the keyboard
// map has no key for, or a display without XTEST, is logged and ignored.
void HandleUIKeyEvent(int keyCode, bool press);
