// The console streams the run relies on.
#pragma once

// Readies the console before anything else runs:
// - descriptors 0, 1 and 2 are made open, so that the server socket cannot
//   take the place of a closed one (commands would then be read from the
//   server, console lines sent to it); a closed input reads as its end, a
//   closed output as a full device;
// - a standard output whose reader has gone fails its writes instead of
//   killing the process, so it ends the session like any unwritable output.
// False when that cannot be arranged.
bool prepare_console();
