#pragma once
// The console handler TServiceHost::BridgeSignals installs: Ctrl+C, Ctrl+Break, closing the
// console and a shutdown become stop requests of the bridged loop; anything else, or no bridge,
// is left to the next handler.

#include "platform/windows/WinText.h"

BOOL WINAPI ConsoleControlHandler(DWORD AEvent);
