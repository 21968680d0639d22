// A network namespace of the process's own, so that a test server can listen
// on 127.0.0.1:2121 whatever else on the machine listens there, and tests that
// each want that port can run side by side.
#pragma once

// Moves the process into a new network namespace with its loopback up: as
// root directly, otherwise within a new user namespace that maps the caller's
// own user and group ids to themselves, so that the programs it starts keep
// the caller's ids and rights on files. The process must still have only one
// thread. False when the machine allows neither; the process then stays on
// the machine's own network.
bool enter_private_network();
