// The choices a front end makes about showing the machine.
#pragma once

namespace frontend {

// Virtual time held to the wall clock, or the machine flat out.
enum class Speed { normal, max };
// The picture's shape on the screen: the machine's square pixels, or stretched to 4:3 as the
// machine's monitors showed it.
enum class Aspect { square, four_three };

}  // namespace frontend
