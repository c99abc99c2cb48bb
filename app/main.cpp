// ravlo-player: plays a song file through the ALSA sequencer with a status line.
#include "app/console.h"

int main(int argc, char** argv) { return console_main(argc, argv); }
