// A message box as a window: the caption as its title, the icon, the text (selectable, so
// that a user can copy an error), and a row of buttons with the default one focused, so
// that Enter presses it and Tab or the arrows move to the others.
#pragma once

#include "platform/desktop.h"

namespace mailsystem::desktop {

// Shows the box until it is answered (see DesktopMessage) and answers the button pressed.
int AskInWindow(const DesktopMessage& message);

} // namespace mailsystem::desktop
