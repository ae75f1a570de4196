#include "command_line.hpp"

int main(int argc, char** argv) { return command_line::main_entry(argc, argv); }
