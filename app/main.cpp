/*
 * Converts the arguments to texts and returns the status of the app's own main.
 */
#include "app/command_line.h"
#include "app/program_arguments.h"

int main(int argc, char** argv) { return quillmere::app::main(quillmere::app::program_arguments(argc, argv)); }
