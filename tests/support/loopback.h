// Loopback TCP ports for tests of network lines: a free port for a peer program to listen on,
// and a listening socket of our own.
#pragma once

// A port on 127.0.0.1 that nobody listens on (until someone takes it).
int loopback_free_port();
// A socket listening on 127.0.0.1 for one connection at a port of the system's choice, which
// goes to *port; -1 when none could be had.
int loopback_listen(int* port);
