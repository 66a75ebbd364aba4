// Entry point of the terminal program.
#include "terminal.h"

int main(int argc, char **argv) { return terminal_main(argc, argv); }
