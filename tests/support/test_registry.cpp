#include "test_registry.h"

namespace stowline::test {
std::vector<std::pair<const char*, TestFactory>>& TestRegistry::all() {
    static std::vector<std::pair<const char*, TestFactory>> tests;
    return tests;
}
bool TestRegistry::add(const char* name, TestFactory factory) {
    all().emplace_back(name, std::move(factory));
    return true;
}
} // namespace stowline::test
