#pragma once

#include "platform/Logging.h"

// The log of AppState and of the objects it is made of, "com.dunmorra.Ostrevane.AppState".
OSTREVANE_DECLARE_LOGGING_CATEGORY(lcAppState)
