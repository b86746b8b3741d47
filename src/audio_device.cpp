// The SDL audio device: each playback gets a thread that opens the device, lets SDL's callback render
// the playback block by block through calc_frames, and closes the device again when the playback ends
// or the interpreter is shutting down.  This is the only part of the synthesizer that calls SDL.
#include "audio_impl.h"
#include "qellib.h"
#include "sdl.h"

namespace {

bool device_started = false;

// Starts SDL for the device on the first playback that needs it.
bool device_start()
{
    if (!device_started)
        device_started = sdl_start() == 0;
    return device_started;
}

void sdl_callback(void* userdata, Uint8* stream, int len)
{
    (void)calc_frames(static_cast<audio_data*>(userdata), reinterpret_cast<std::int16_t*>(stream), len / 2);
}

// Opens the device for one playback and holds it until the playback ends or the user interrupts.
int sdl_thread_main(void* data)
{
    auto* ad = static_cast<audio_data*>(data);
    SDL_AudioSpec want{};
    want.freq = ad->samplefreq;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(ad->channels);
    want.samples = AUDIO_SAMPLES;
    want.callback = sdl_callback;
    want.userdata = ad;
    (void)sdl_api.SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    if (sdl_api.OpenAudio(&want, nullptr) == 0) {
        sdl_api.PauseAudio(0);
        while (ad->finished.load(std::memory_order_acquire) == 0 && !qel_is_finished())
            sdl_api.Delay(10);
        sdl_api.PauseAudio(1);
        // Closing waits for a callback in progress; after it the callback no longer runs.
        sdl_api.CloseAudio();
    }
    ad->finished.store(1, std::memory_order_release);
    return 0;
}

}  // namespace

bool audio_device_start(audio_data* ad)
{
    if (!device_start())
        return false;
    ad->device = sdl_api.CreateThread(sdl_thread_main, "SDL AUDIO thread", ad);
    return ad->device != nullptr;
}

void audio_device_release(audio_data* ad)
{
    if (ad->device != nullptr)
        sdl_api.WaitThread(static_cast<SDL_Thread*>(ad->device), nullptr);
}

void audio_device_done()
{
    device_started = false;
}
