// The socket core the network backends share: the HOST:PORT part of their names.
#pragma once

#include <string>

// Reads "HOST:PORT" or "HOST" (the host an IPv6 literal in brackets, a trailing "/" allowed): ""
// with the host (without brackets) and the port, or what is wrong with it ("no host", "no port",
// "the port \"x\" is not a number", ...). A name without a port gets default_port, or is refused
// with "no port" when that is nullptr.
std::string net_read_address(const char* text, const char* default_port, std::string* host,
                             std::string* port);

// The same after a scheme ("telnet://", matched in any case); a name without it is refused.
std::string net_read_name(const char* name, const char* scheme, const char* default_port,
                          std::string* host, std::string* port);
