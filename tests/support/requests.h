// Transfer requests for tests that call a protocol's main routine directly, built as the
// entry points build them: the protocol by its key letter, option letters "c" (ask for CRC),
// "C" (chop the fill), "0" (always discard) and "k" (1K blocks), and the path.
#pragma once

#include <string>

#include "transfer/request.h"

TransferRequest receive_request(char key, const char* options, const std::string& target);
TransferRequest send_request(char key, const char* options, const std::string& file);
