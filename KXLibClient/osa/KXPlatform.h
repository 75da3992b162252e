// What the client runs on, as the front end and the overlays see it: platform, OS,
// device-model, web-view, processor-ABI and kernel names, the hardware id, mouse and
// touch presence, input focus, and the URL the application was opened with.
//
// The names are the values the front end chooses its behaviour by, so they stay the
// ones it knows, whatever machine the client runs on. Each can be replaced at run time
// (faked) so that the front end or a test can make the client present itself as another
// device.
#pragma once

class KXPlatform {
public:
    // Each getter's text stays valid for the rest of the process, also after the value is
    // replaced: a text set once is never freed, so a reader on another thread never holds
    // a dangling pointer.
    static const char* GetPlatformName();
    static const char* GetOSName();
    static const char* GetModelName();
    static const char* GetWebviewName();
    static const char* GetABIName();
    static const char* GetKernelName();
    static const char* GetHardwareID();
    static const char* GetStartupParams();
    static bool HasMouse();
    static bool HasTouch();
    // The faked value while input focus is faked, else true.
    static bool HasInputFocus();

    // Setters: a null text stores the empty string.
    // main thread
    static void SetStartupParams(const char* params);
    // main thread
    static void SetFakePlatformName(const char* name);
    // main thread
    static void SetFakeOSName(const char* name);
    // main thread
    static void SetFakeModelName(const char* name);
    // main thread
    static void SetFakeWebviewName(const char* name);
    // main thread
    static void SetFakeABIName(const char* name);
    // main thread
    static void SetFakeKernelName(const char* name);
    // main thread
    static void SetFakeHasTouchValue(bool hasTouch);
    // main thread
    static void SetFakeHasMouseValue(bool hasMouse);
    // main thread
    static void SetFakeInputFocus(bool hasFocus);
    // main thread
    static void ClearFakeInputFocus();
};
