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
    // Classes that run only when "-class NAME" names them (those that need a
    // private session bus or keyring of their own test entry). A plain run
    // leaves them out: a class that skips in its initTestCase makes Qt Test
    // run no function of the classes after it in the same process.
    static bool addNamedOnly(const char* name, TestFactory factory);
    static bool isNamedOnly(const char* name);
};

} // namespace stowline::test

#define STOWLINE_TEST(Class)                                                                       \
    static const bool stowline_test_registered_##Class = ::stowline::test::TestRegistry::add(      \
        #Class, []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); });

#define STOWLINE_TEST_WHEN_NAMED(Class)                                                            \
    static const bool stowline_test_registered_##Class =                                           \
        ::stowline::test::TestRegistry::addNamedOnly(                                              \
            #Class, []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); });
