// Runs a piece of a test in a forked child with an alarm, so that a call that blocks for good
// (an open caught on a FIFO) fails the test instead of hanging it.
#pragma once

#include <functional>
#include <string>

// The text body returns in the child, or "" when the child ended without answering (killed by
// its alarm after alarm_seconds).
std::string run_in_child(const std::function<std::string()>& body, int alarm_seconds = 60);
