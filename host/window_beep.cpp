#include "host/window_beep.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

namespace host {
namespace {

constexpr int RATE = 48000;
constexpr int TONE_HZ = 2000;
constexpr int TONE_MS = 100;
constexpr int16_t AMPLITUDE = 6000;  // well below full scale: a bell, not an alarm
constexpr int EASE_MS = 3;
// Beeps that come faster than they sound (at max speed) queue up to this many, no more.
constexpr std::size_t MAX_QUEUED_TONES = 2;
// Long enough after the last beep that the tone has left the device's own buffers.
constexpr auto QUIET_SPELL = std::chrono::seconds(2);

}  // namespace

std::vector<int16_t> make_tone(int rate, int frequency, int milliseconds) {
  const int count = rate * milliseconds / 1000;
  const int ease = std::max(1, rate * EASE_MS / 1000);
  std::vector<int16_t> samples(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    // Which half of the period sample i falls in, in whole numbers so no drift builds up.
    const bool high = (static_cast<int64_t>(i) * frequency * 2 / rate) % 2 == 0;
    const int edge = std::min({i, count - 1 - i, ease});
    samples[i] = static_cast<int16_t>((high ? AMPLITUDE : -AMPLITUDE) * edge / ease);
  }
  return samples;
}

namespace {

// ALSA's library writes every failure it meets to standard error, so a machine without a sound
// card would get a screenful of "ALSA lib ..." lines at the first beep. The library is the one
// SDL uses whether SDL linked it or loads it later, so its error handler is set here, where
// the library is, and nowhere when it is not.
extern "C" void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);  // kept for the process
  if (!alsa) return;
  auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler) set_handler(quiet_alsa);
}

}  // namespace

Beeper::Beeper(bool verbose) : verbose_(verbose), tone_(make_tone(RATE, TONE_HZ, TONE_MS)) {
  silence_alsa();
  sound_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!sound_) go_silent(SDL_GetError());
}

void Beeper::go_silent(const char* why) {
  sound_ = false;
  if (verbose_) std::fprintf(stderr, "bmicheck: no sound (%s); the bell stays silent\n", why);
}

Beeper::~Beeper() {
  close();
  if (sound_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Beeper::beep(Clock::time_point now) {
  if (!sound_) return;
  if (device_ == 0) {
    SDL_AudioSpec want{};
    want.freq = RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    // No callback: beeps are queued. SDL converts to whatever the device takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
      go_silent(SDL_GetError());  // no device: silent from here on, and no more tries
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return;
    }
    SDL_PauseAudioDevice(device_, 0);
  }
  last_beep_ = now;
  const Uint32 bytes = static_cast<Uint32>(tone_.size() * sizeof(int16_t));
  if (SDL_GetQueuedAudioSize(device_) >= bytes * MAX_QUEUED_TONES) return;
  SDL_QueueAudio(device_, tone_.data(), bytes);
}

void Beeper::settle(Clock::time_point now) {
  if (device_ != 0 && now - last_beep_ >= QUIET_SPELL && SDL_GetQueuedAudioSize(device_) == 0)
    close();
}

void Beeper::close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

}  // namespace host
