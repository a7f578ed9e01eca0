#include "host/headless.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "files/host_files.h"
#include "files/output.h"
#include "files/png.h"
#include "host/run_output.h"
#include "platform/pc98.h"
#include "platform/renderer.h"

namespace host {

namespace {

using frontend::EndRun;
using frontend::ProgramRun;
using frontend::run_program;
using frontend::RunEnd;

// Room for every key of any script: headless, nothing typed is dropped.
constexpr std::size_t HEADLESS_KEY_CAPACITY = std::size_t{1} << 30;

// Walks the script as the program reaches the moments it waits for.
class ScriptPlayer {
 public:
  explicit ScriptPlayer(const HeadlessRun& run) : run_(run) {}

  // Everything up to the next wait, or to the script's end.
  void play_on() {
    const std::vector<ScriptStep>& steps = run_.script.steps;
    while (next_ < steps.size()) {
      const ScriptStep& step = steps[next_++];
      switch (step.kind) {
        case ScriptStep::Kind::type:
          pc98::type_key(step.bytes);
          break;
        case ScriptStep::Kind::control:
          pc98::press(step.control);
          break;
        case ScriptStep::Kind::shot:
          take_shot(step.name);
          break;
        case ScriptStep::Kind::wait_key:
          waiting_ = Waiting::key;
          return;
        case ScriptStep::Kind::wait_pause:
          waiting_ = Waiting::pause;
          waiting_step_ = &step;
          return;
      }
    }
    waiting_ = Waiting::nothing;
  }

  // The program reads a key and finds none, or holds on the pause key.
  void on_key_wait() {
    if (waiting_ == Waiting::pause) {
      // The script is not at its end: it waits for a pause that the program, waiting for a
      // key, will never reach.
      std::fprintf(stderr, "%s:%d:%d: <wait pause> cannot be met: the program waits for a key\n",
                   run_.script_name.c_str(), waiting_step_->line, waiting_step_->column);
      throw EndRun{EXIT_SCRIPT_ENDED};
    }
    if (waiting_ != Waiting::key) {
      std::fprintf(stderr, "%s\n", SCRIPT_ENDED_MESSAGE);
      throw EndRun{EXIT_SCRIPT_ENDED};
    }
    play_on();
  }

  void on_pause_start() {
    if (waiting_ == Waiting::pause) play_on();
  }

  bool used_up() const { return waiting_ == Waiting::nothing; }

 private:
  enum class Waiting { key, pause, nothing };

  void take_shot(const std::string& name) {
    const pi::Result<void> taken = run_.shot ? run_.shot(name) : write_shot(name);
    if (!taken) {
      std::fprintf(stderr, "bmicheck: %s\n", taken.error().message.c_str());
      throw EndRun{EXIT_SHOT_FAILED};
    }
  }

  const HeadlessRun& run_;
  std::size_t next_ = 0;
  Waiting waiting_ = Waiting::nothing;
  const ScriptStep* waiting_step_ = nullptr;  // the <wait pause> waited on
};

// At normal speed virtual time may not run ahead of wall time.
class Pacer {
 public:
  void start() { start_ = std::chrono::steady_clock::now(); }  // virtual time 0
  void on_frame() {
    const auto due = start_ + std::chrono::nanoseconds(pc98::machine().clock.now_ns);
    std::this_thread::sleep_until(due);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string text_of_rows() {
  std::string text;
  for (const std::string& row : pc98::text_rows_utf8(pc98::machine())) {
    text += row;
    text += '\n';
  }
  return text;
}

}  // namespace

pi::Result<std::string> read_key_script(const std::string& path) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) return pi::Fault{pi::Fault::Kind::unreadable, std::strerror(errno)};
  pi::Result<std::vector<uint8_t>> bytes = files::read_all(file, KEY_SCRIPT_MAX_BYTES);
  if (file != stdin) std::fclose(file);
  if (!bytes) return std::move(bytes).error();
  return std::string(bytes->begin(), bytes->end());
}

pi::Result<void> write_shot(const std::string& name) {
  pc98::Frame frame;
  pc98::render(pc98::machine(), frame, pc98::RenderPhase{true, true});
  const std::vector<uint8_t> png =
      files::encode_png_rgb(pc98::Frame::WIDTH, pc98::Frame::HEIGHT, frame.rgb.data());
  const std::string text = text_of_rows();
  // Both opened before either is written, so that a refusal of one leaves nothing of the shot.
  files::Output picture, rows;
  pi::Result<void> done = picture.open(name + ".png");
  if (done) done = rows.open(name + ".txt");
  if (done) done = picture.write(png.data(), png.size());
  if (done) done = rows.write(text.data(), text.size());
  if (done) done = picture.commit();
  if (done) done = rows.commit();
  return done;
}

int run_script(const HeadlessRun& run) {
  ScriptPlayer player(run);
  Pacer pacer;
  ProgramRun program;
  program.key_room = HEADLESS_KEY_CAPACITY;
  program.trace = pc98::machine().trace;
  program.hooks.key_wait = [&player] { player.on_key_wait(); };
  program.hooks.hold = [&player] { player.on_key_wait(); };
  program.hooks.pause_start = [&player] { player.on_pause_start(); };
  if (run.speed == Speed::normal) program.hooks.frame_due = [&pacer] { pacer.on_frame(); };
  // The keys before the first wait are typed before the program starts.
  program.on_start = [&player, &pacer] {
    pacer.start();
    player.play_on();
  };
  const RunEnd end = run_program(program);
  if (end.by_program && !player.used_up())
    std::fprintf(stderr, "bmicheck: the program ended before the key script was used up\n");
  return end.code;
}

int run_headless(const HostOptions& options) {
  HeadlessRun run;
  run.script_name = options.keys_file == "-" ? "<stdin>" : files::printable(options.keys_file);
  const pi::Result<std::string> text = read_key_script(options.keys_file);
  if (!text) {
    std::fprintf(stderr, "%s:1:1: cannot read the key script (%s)\n", run.script_name.c_str(),
                 text.error().message.c_str());
    return EXIT_BAD_SCRIPT;
  }
  run.speed = options.speed.value_or(Speed::max);
  pi::Result<KeyScript> script = parse_key_script(*text);
  if (!script) {
    std::fprintf(stderr, "%s:%s\n", run.script_name.c_str(), script.error().message.c_str());
    return EXIT_BAD_SCRIPT;
  }
  run.script = std::move(script).value();

  files::InputGuard inputs;  // neither the trace nor a shot replaces the key script
  options.keys_file == "-" ? inputs.add_descriptor(0) : inputs.add(options.keys_file);
  RunTrace trace;
  if (!trace.open(options.trace_file)) return EXIT_OUTPUT_FAILED;
  pc98::machine().trace = trace.stream();
  const int code = run_script(run);
  pc98::machine().trace = nullptr;
  if (!trace.commit()) return EXIT_OUTPUT_FAILED;
  return code;
}

}  // namespace host
