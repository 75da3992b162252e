// The headless client's command line.
#pragma once

#include "HeadlessSession.h"

#include <string>
#include <vector>

struct tHeadlessCommandLine {
    tHeadlessOptions session;
    int logLevel = 6; // log lines at or above go to standard output; 0 for none
    bool help = false;
};

// False with a message in error for anything it does not take.
bool KXParseHeadlessOptions(const std::vector<std::string>& arguments, tHeadlessCommandLine& out, std::string& error);
std::string KXHeadlessHelpText(const std::string& program);
