// The program's entry point.
#pragma once

// Reads the options, starts the modules, runs the prompt loop and stops the modules; the result is the
// process exit status.
int SDL_main(int argc, char** argv);
