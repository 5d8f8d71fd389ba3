#pragma once
// The Windows time-zone rules behind the local/UTC conversions.

#include "platform/DateTime.h"
#include "platform/windows/WinText.h"

// The bias (UTC = local + bias, in minutes) that AZone's rules give at the UTC moment; the
// machine's zone when AZone is null.
int BiasMinutesAt(TDateTime utc, const TIME_ZONE_INFORMATION* AZone);
