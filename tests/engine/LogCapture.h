// The engine suites name the shared log capture without its namespace.
#pragma once

#include "support/LogCapture.h"

using LogCapture = kxtest::LogCapture;
