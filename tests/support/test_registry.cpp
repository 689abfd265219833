/*
 * Keeps the test classes that other source files add from static initialisers, before main() runs.
 * Both lists are statics inside functions, so each exists at its first use whatever order those
 * initialisers run in; a named-only class stands in both.
 */
#include "test_registry.h"

#include <cstring>

namespace stowline::test {
namespace {
std::vector<const char*>& namedOnly() {
    static std::vector<const char*> names;
    return names;
}
} // namespace

std::vector<std::pair<const char*, TestFactory>>& TestRegistry::all() {
    static std::vector<std::pair<const char*, TestFactory>> tests;
    return tests;
}
bool TestRegistry::add(const char* name, TestFactory factory) {
    all().emplace_back(name, std::move(factory));
    return true;
}
bool TestRegistry::addNamedOnly(const char* name, TestFactory factory) {
    namedOnly().push_back(name);
    return add(name, std::move(factory));
}
bool TestRegistry::isNamedOnly(const char* name) {
    for (const char* n : namedOnly()) {
        if (std::strcmp(n, name) == 0) {
            return true;
        }
    }
    return false;
}
} // namespace stowline::test
