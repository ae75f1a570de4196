#pragma once
// Broken invariants stop the program (or the thread) with a fixed message. It is an exception so
// that a thread entry can end its thread, the ear-split worker can carry it to the caller, and
// tests can check the text; nothing catches it to carry on as if nothing happened.
#include <stdexcept>
#include <string>

namespace util {

class Panic : public std::logic_error {
public:
    explicit Panic(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

// Stops when the condition does not hold.
inline void ensure(bool condition, const char* message) {
    if (!condition) panic(message);
}

}  // namespace util
