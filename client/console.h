// The console streams the run relies on.
#pragma once

// Makes sure descriptors 0, 1 and 2 are open, so that the server socket cannot
// take the place of a closed one: commands would then be read from the server
// and console lines sent to it. A closed input reads as its end, a closed
// output as a full device. False when that cannot be arranged.
bool open_standard_descriptors();
