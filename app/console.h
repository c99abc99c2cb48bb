// The console player's run: start-up, the status loop and shut-down.
#pragma once

// Runs ravlo-player with its command line; the program's exit status.
int console_main(int argc, char** argv);
