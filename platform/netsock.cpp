// The socket core the network backends share: the HOST:PORT part of their names.
#include "platform/netsock.h"

#include <strings.h>

#include <cstring>

std::string net_read_address(const char* text, const char* default_port, std::string* host,
                             std::string* port) {
    std::string rest = text;
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string h, p;
    bool has_port = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return "the host's \"[\" is not closed";
        h = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':')
            return "\":PORT\" must follow the \"]\"";
        has_port = close + 1 < rest.size();
        if (has_port) p = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        has_port = colon != std::string::npos;
        h = rest.substr(0, has_port ? colon : rest.size());
        if (has_port) p = rest.substr(colon + 1);
        if (h.find(':') != std::string::npos) return "an IPv6 host goes in brackets: [HOST]";
    }
    if (h.empty()) return "no host";
    if (h.find_first_of(" \t/") != std::string::npos)
        return "the host \"" + h + "\" holds a blank or \"/\"";
    if (!has_port) {
        if (!default_port) return "no port";
        p = default_port;
    } else if (p.empty()) {
        return "no port after \":\"";
    } else if (p.find_first_not_of("0123456789") != std::string::npos) {
        return "the port \"" + p + "\" is not a number";
    } else if (p.size() > 5 || std::stol(p) < 1 || std::stol(p) > 65535) {
        return "the port " + p + " is outside 1 to 65535";
    }
    *host = h;
    *port = p;
    return "";
}

std::string net_read_name(const char* name, const char* scheme, const char* default_port,
                          std::string* host, std::string* port) {
    const size_t n = std::strlen(scheme);
    if (!name || strncasecmp(name, scheme, n) != 0) return std::string("not a ") + scheme + " name";
    return net_read_address(name + n, default_port, host, port);
}
