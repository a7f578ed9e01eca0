// The machine's bell through the desktop's sound: a short tone of about 2 kHz for a tenth of a
// second. Without a sound device it stays silent.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace host {

class Beeper {
 public:
  Beeper();  // opens the default sound device, if there is one
  ~Beeper();
  Beeper(const Beeper&) = delete;
  Beeper& operator=(const Beeper&) = delete;

  void beep();
  bool audible() const { return device_ != 0; }

 private:
  SDL_AudioDeviceID device_ = 0;
  std::vector<int16_t> tone_;
};

// One beep's samples at the given rate: a square wave of the given frequency, its ends eased in
// and out so the speaker does not click.
std::vector<int16_t> make_tone(int rate, int frequency, int milliseconds);

}  // namespace host
