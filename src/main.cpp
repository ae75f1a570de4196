/*
 * Sets up the heap, then returns the command-line entry's exit code.
 */
#include "command_line.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
    platform::configure_heap();
    return command_line::main_entry(argc, argv);
}
