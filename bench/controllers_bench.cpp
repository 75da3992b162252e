// How long a button change on a pad takes to show in the controller registry's merged
// state, which is what the input thread reads and sends: from the change on an SDL
// virtual pad, through SDL's event queue and the SDL controller source, to the state.
// The floor is the same change read straight off SDL's queue as a controller event.
#include "connection/PlatformController.h"
#include "connection/SDLController.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the caller's samples in place, then reads each quantile by index, rounding down. With
// 20000 samples p99 is index 0.99 * 19999 = 19799.
void report(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// A virtual gamepad and its device index; the caller detaches it.
SDL_Joystick* attachPad(int* deviceOut)
{
    // SDL numbers its controller buttons from 0, so DPAD_RIGHT + 1 is the count that covers A up
    // to and including DPAD_RIGHT.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.name = "Bench Pad";
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    *deviceOut = device;
    // The index is handed out even on failure, when it is negative. The open handle is needed
    // because virtual buttons are set through it, not through the index.
    return device < 0 ? nullptr : SDL_JoystickOpen(device);
}

void BM_VirtualPadChangeToRegistryState(benchmark::State& state)
{
    SDLController sdl;
    PlatformController registry;
    registry.AddSource(&sdl);
    int device = -1;
    SDL_Joystick* pad = attachPad(&device);
    if (!pad) {
        state.SkipWithError("no virtual joystick");
        return;
    }
    // One untimed scan takes in the newly attached pad, so the first sample holds only a button
    // change.
    registry.ScanControllers();

    std::vector<double> micros;
    bool down = false;
    for (auto _ : state) {
        // Flipping the button gives every iteration a real change to wait for, a press and then a
        // release.
        down = !down;
        // SDL only stores the new value here; it takes effect at its next joystick update, which
        // falls inside the timed part.
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, down ? 1 : 0);
        const auto start = Clock::now();
        bool seen = false;
        // The limit of 1000 scans turns a change that never arrives into an error instead of a
        // hang.
        for (int pass = 0; pass < 1000 && !seen; ++pass) {
            registry.ScanControllers();
            // The bit is compared with the wanted state, so a release is seen when the bit clears.
            seen = ((registry.GetGamepadState(GamepadIndex(0)).gamepad.buttons & VLINPUT_BUTTON_A) != 0) == down;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!seen) {
            state.SkipWithError("the change never reached the registry");
            break;
        }
    }
    report(state, micros);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(device);
}
BENCHMARK(BM_VirtualPadChangeToRegistryState)->Iterations(20000);

void BM_VirtualPadChangeToSDLEvent(benchmark::State& state)
{
    // The hint has to be set before SDL starts, or SDL would install its own SIGINT and SIGTERM
    // handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        state.SkipWithError("no SDL controller support");
        return;
    }
    int device = -1;
    SDL_Joystick* pad = attachPad(&device);
    // SDL posts controller button events only for a controller that is open; the joystick handle
    // serves to set the button.
    SDL_GameController* controller = pad ? SDL_GameControllerOpen(device) : nullptr;
    if (!controller) {
        state.SkipWithError("no virtual joystick");
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return;
    }
    SDL_Event event;
    // Empties the queue of the events from attaching and opening, which would otherwise be polled
    // in the first sample.
    while (SDL_PollEvent(&event)) {
    }

    std::vector<double> micros;
    bool down = false;
    for (auto _ : state) {
        down = !down;
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, down ? 1 : 0);
        const auto start = Clock::now();
        bool seen = false;
        // The inner loop drains the queue even after the match, so nothing is left over for the
        // next iteration.
        for (int pass = 0; pass < 1000 && !seen; ++pass)
            while (SDL_PollEvent(&event))
                seen = seen || event.type == (down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!seen) {
            state.SkipWithError("no controller event");
            break;
        }
    }
    report(state, micros);
    SDL_GameControllerClose(controller);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
BENCHMARK(BM_VirtualPadChangeToSDLEvent)->Iterations(20000);

} // namespace
