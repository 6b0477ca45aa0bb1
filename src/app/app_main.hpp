#pragma once

namespace mk {

// Starts the launcher: builds the configuration, opens the window and runs
// until it is closed. Returns the process exit code.
int app_main(int argc, char** argv);

}  // namespace mk
