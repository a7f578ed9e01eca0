// The program: the endless cycle of the title, the key loop, the entry screen with its height and
// weight entry and category box, and the fades and pauses between them.
#pragma once

// Runs the program on pc98::machine() from its start until it ends through DOS's exit (which
// throws pc98::ProgramExit): "Q" on the title screen, or a break.
[[noreturn]] void bmicheck_main();
