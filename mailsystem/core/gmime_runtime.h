// GMime keeps process-wide state (registered GLib types, charset and iconv tables) that
// must be set up once before any of its calls.
#pragma once

namespace mailsystem {

// Initialises GMime once per process; safe to call from any thread, any number of times.
// Every facility that uses GMime calls it first. GMime is never shut down: GLib types
// cannot be unregistered, so the library that holds GMime stays resident, and it may be
// loaded, unloaded and loaded again in one process without a second initialisation.
void EnsureGMime();

} // namespace mailsystem
