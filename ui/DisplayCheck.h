#pragma once
// Whether the X display the desktop program would use can be opened at all. Qt aborts
// the process when its platform plugin finds no display ("Reinstalling the application
// may fix this problem"); asked first, the program can say what is wrong instead.
#include <string>

namespace hw {

// True when the session is not an X one that Qt would open (Wayland, another platform
// plugin, no DISPLAY), or when the X display answers. False with why ("cannot open the
// display :N: REASON") when DISPLAY names one that does not.
bool DisplayCanOpen(std::string* why);

}  // namespace hw
