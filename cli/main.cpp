/*
 * Passes the command line to run_program and returns its result as the exit code.
 */
#include "cli/shell/program.h"

int main(int argc, char** argv) { return lumenfold::cli::run_program(argc, argv); }
