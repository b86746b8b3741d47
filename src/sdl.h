// SDL, shared by the graphics window and the audio device.
//
// The SDL library is loaded when a script first needs it, not at start-up: linking it in would load
// some fifty shared libraries (display servers, sound servers, codecs) into every run and cost more
// than everything else an empty script does.  Its functions are reached through `sdl_api`, a table
// of pointers filled from the library when it loads; calling SDL by its own names does not link.
#pragma once

#include <SDL.h>

// Every SDL function the interpreter calls.  A module that needs another one adds it here.
#define QEL_SDL_FUNCTION_LIST(X) \
    X(Init)                      \
    X(InitSubSystem)             \
    X(QuitSubSystem)             \
    X(WasInit)                   \
    X(Quit)                      \
    X(GetError)                  \
    X(ClearError)                \
    X(SetHint)                   \
    X(GetCurrentVideoDriver)     \
    X(GetCurrentAudioDriver)     \
    X(CreateWindow)              \
    X(DestroyWindow)             \
    X(GetWindowID)               \
    X(GetWindowFlags)            \
    X(GetWindowSize)             \
    X(SetWindowSize)             \
    X(SetWindowTitle)            \
    X(ShowWindow)                \
    X(RaiseWindow)               \
    X(GetWindowSurface)          \
    X(UpdateWindowSurface)       \
    X(UpdateWindowSurfaceRects)  \
    X(CreateRenderer)            \
    X(DestroyRenderer)           \
    X(GetRendererOutputSize)     \
    X(SetRenderDrawColor)        \
    X(RenderClear)               \
    X(RenderDrawPoints)          \
    X(RenderDrawRects)           \
    X(RenderFillRects)           \
    X(RenderCopy)                \
    X(RenderPresent)             \
    X(RenderReadPixels)          \
    X(CreateRGBSurfaceWithFormatFrom) \
    X(CreateTexture)             \
    X(DestroyTexture)            \
    X(UpdateTexture)             \
    X(LockTexture)               \
    X(UnlockTexture)             \
    X(CreateRGBSurface)          \
    X(CreateRGBSurfaceWithFormat) \
    X(FreeSurface)               \
    X(LockSurface)               \
    X(UnlockSurface)             \
    X(FillRect)                  \
    X(FillRects)                 \
    X(MapRGB)                    \
    X(UpperBlit)                 \
    X(WaitEvent)                 \
    X(WaitEventTimeout)          \
    X(PollEvent)                 \
    X(PushEvent)                 \
    X(PumpEvents)                \
    X(RegisterEvents)            \
    X(FlushEvents)               \
    X(GetModState)               \
    X(GetKeyboardState)          \
    X(GetMouseState)             \
    X(CreateThread)              \
    X(WaitThread)                \
    X(SetThreadPriority)         \
    X(Delay)                     \
    X(GetTicks)                  \
    X(OpenAudio)                 \
    X(CloseAudio)                \
    X(PauseAudio)                \
    X(LockAudio)                 \
    X(UnlockAudio)               \
    X(GetAudioStatus)            \
    X(OpenAudioDevice)           \
    X(CloseAudioDevice)          \
    X(PauseAudioDevice)          \
    X(LockAudioDevice)           \
    X(UnlockAudioDevice)         \
    X(GetAudioDeviceStatus)

// The loaded functions, each named as SDL names it without its "SDL_" prefix: `sdl_api.CreateWindow`.
struct sdl_api_t {
#define QEL_SDL_POINTER_(name) decltype(&::SDL_##name) name;
    QEL_SDL_FUNCTION_LIST(QEL_SDL_POINTER_)
#undef QEL_SDL_POINTER_
};

// Filled by sdl_start; every pointer is null until then, and stays null when the library is missing.
extern sdl_api_t sdl_api;

// Start-up hook; SDL itself starts only when a script first needs it.  Returns 0.
int sdl_init();
// Loads SDL and starts its timer, event, audio and video subsystems on the first call; later calls
// only report.  Returns 0 when SDL is loaded, -1 when the library (or one of its functions) is
// missing; a subsystem that cannot start (no display, no audio device) shows itself later, when the
// window or the device is opened (`sdl_api.WasInit` tells).
int sdl_start();
// Ends SDL if it was started and unloads it; called at shutdown after graphics and audio are closed.
// Returns 0.
int sdl_done();
