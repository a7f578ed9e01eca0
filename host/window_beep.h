// The machine's bell through the desktop's sound: a short tone of about 2 kHz for a tenth of a
// second. Without a sound device it stays silent, and the sound libraries say nothing either.
//
// The sound device is opened at a beep and closed again once it has been quiet for a while: an
// open device keeps a thread feeding it silence, which an idle window should not pay for.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace host {

class Beeper {
 public:
  using Clock = std::chrono::steady_clock;

  // Readies the sound system, if there is one. verbose: say once on standard error when there
  // is no sound.
  explicit Beeper(bool verbose = false);
  ~Beeper();
  Beeper(const Beeper&) = delete;
  Beeper& operator=(const Beeper&) = delete;

  void beep(Clock::time_point now);
  // Closes the device after a quiet spell; called now and then.
  void settle(Clock::time_point now);

 private:
  void close();
  void go_silent(const char* why);

  bool verbose_;
  bool sound_ = false;  // a sound system is there, and the device has not failed to open
  SDL_AudioDeviceID device_ = 0;
  Clock::time_point last_beep_{};
  std::vector<int16_t> tone_;
};

// One beep's samples at the given rate: a square wave of the given frequency, its ends eased in
// and out so the speaker does not click.
std::vector<int16_t> make_tone(int rate, int frequency, int milliseconds);

}  // namespace host
