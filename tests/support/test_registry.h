#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// Lets one test executable per source folder hold several Qt Test classes.
// In a test source:   STOWLINE_TEST(MyTestClass)
namespace stowline::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

struct TestRegistry {
    static std::vector<std::pair<const char*, TestFactory>>& all();
    static bool add(const char* name, TestFactory factory);
};

} // namespace stowline::test

#define STOWLINE_TEST(Class)                                                                       \
    static const bool stowline_test_registered_##Class = ::stowline::test::TestRegistry::add(      \
        #Class, []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); });
