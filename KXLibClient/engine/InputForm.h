// The form of an input: which kind of device or control produced it.
#pragma once

#include <string>

enum INPUT_FORM : int {
    INPUT_FORM_NONE = 0,
    INPUT_FORM_TOUCH = 1,
    INPUT_FORM_KEYBOARD = 2,
    INPUT_FORM_GAMEPAD = 3,
    INPUT_FORM_TV_REMOTE = 4,
    INPUT_FORM_MOUSE = 5,
    INPUT_FORM_PEN = 6,
    NUM_INPUT_FORMS = 7,
    INPUT_FORM_UNKNOWN = 8,
};

// The enumerator's name; "INPUT_FORM_UNKNOWN" for any value without one.
inline std::string toString(INPUT_FORM form)
{
    switch (form) {
    case INPUT_FORM_NONE:
        return "INPUT_FORM_NONE";
    case INPUT_FORM_TOUCH:
        return "INPUT_FORM_TOUCH";
    case INPUT_FORM_KEYBOARD:
        return "INPUT_FORM_KEYBOARD";
    case INPUT_FORM_GAMEPAD:
        return "INPUT_FORM_GAMEPAD";
    case INPUT_FORM_TV_REMOTE:
        return "INPUT_FORM_TV_REMOTE";
    case INPUT_FORM_MOUSE:
        return "INPUT_FORM_MOUSE";
    case INPUT_FORM_PEN:
        return "INPUT_FORM_PEN";
    case NUM_INPUT_FORMS:
        return "NUM_INPUT_FORMS";
    case INPUT_FORM_UNKNOWN:
        break;
    }
    return "INPUT_FORM_UNKNOWN";
}
