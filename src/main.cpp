#include "command_line.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
    platform::limit_heap_arenas();
    return command_line::main_entry(argc, argv);
}
