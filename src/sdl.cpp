#include "sdl.h"

#include <dlfcn.h>

#include <initializer_list>

sdl_api_t sdl_api = {};

namespace {

// Only the interpreter thread loads, starts and ends SDL.
enum class sdl_state_t { NOT_LOADED, LOADED, MISSING };
sdl_state_t sdl_state = sdl_state_t::NOT_LOADED;
void* sdl_library = nullptr;

// Resolves every function of the list; false (and every pointer null) when one is missing.
bool sdl_load()
{
    sdl_library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (sdl_library == nullptr)
        return false;
    bool complete = true;
#define QEL_SDL_RESOLVE_(name)                                                                          \
    sdl_api.name = reinterpret_cast<decltype(sdl_api.name)>(dlsym(sdl_library, "SDL_" #name));        \
    complete = complete && sdl_api.name != nullptr;
    QEL_SDL_FUNCTION_LIST(QEL_SDL_RESOLVE_)
#undef QEL_SDL_RESOLVE_
    if (!complete) {
        sdl_api = {};
        dlclose(sdl_library);
        sdl_library = nullptr;
    }
    return complete;
}

}  // namespace

int sdl_init()
{
    return 0;
}

int sdl_start()
{
    if (sdl_state == sdl_state_t::NOT_LOADED) {
        if (!sdl_load()) {
            sdl_state = sdl_state_t::MISSING;
            return -1;
        }
        sdl_state = sdl_state_t::LOADED;
        // Each subsystem starts on its own, so that a machine without a display still gets its
        // audio device and the reverse.
        for (const Uint32 subsystem : {SDL_INIT_TIMER, SDL_INIT_EVENTS, SDL_INIT_AUDIO, SDL_INIT_VIDEO})
            (void)sdl_api.InitSubSystem(subsystem);
    }
    return sdl_state == sdl_state_t::LOADED ? 0 : -1;
}

int sdl_done()
{
    if (sdl_state == sdl_state_t::LOADED) {
        sdl_api.Quit();
        // The library stays mapped: SDL's own helper threads and atexit hooks may still point into it.
        sdl_api = {};
    }
    sdl_state = sdl_state_t::NOT_LOADED;
    return 0;
}
