#pragma once
// The operator's view of the dead-letter store: -deadletter lists what is held, and
// -replay-deadletter sends the held rows again from the database.

#include <iosfwd>
#include <string>

// Prints the number of rows held per resource and the latest entries of each; exit status 0.
int RunDeadLetterSwitch(std::ostream& AOut, std::ostream& AErr);
// Replays the rows held for AResource (every resource when empty) and prints a table of what
// happened: 0 when nothing stays held (in dry-run mode: when every held row was written), 1 when
// something does or the database or the API failed, 2 for a configuration error.
int RunReplayDeadLetterSwitch(const std::string& AResource, std::ostream& AOut, std::ostream& AErr);
