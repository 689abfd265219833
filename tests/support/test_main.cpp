// Shared main of the test executables: runs every registered test class, each
// with the command-line options (a leading "-class Name" picks one class).
// HOME, XDG_* and TMPDIR point into a fresh folder of this run, so a test never
// touches the user's real data.
#include "test_registry.h"

#include <QCoreApplication>
#ifdef STOWLINE_TEST_GUI
#include <QApplication>
#endif
#include <QDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void isolateHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/stowline-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::string root(buf.data());
    const std::pair<const char*, const char*> dirs[] = {{"HOME", "/home"},
                                                        {"XDG_DATA_HOME", "/home/.local/share"},
                                                        {"XDG_CONFIG_HOME", "/home/.config"},
                                                        {"XDG_CACHE_HOME", "/home/.cache"},
                                                        {"XDG_STATE_HOME", "/home/.local/state"},
                                                        {"TMPDIR", "/tmp"},
                                                        {"XDG_RUNTIME_DIR", "/run"}};
    for (const auto& [name, sub] : dirs) {
        const std::string path = root + sub;
        QDir().mkpath(QString::fromStdString(path));
        setenv(name, path.c_str(), 1);
    }
    ::chmod((root + "/run").c_str(), 0700);
    setenv("STOWLINE_TEST_ROOT", root.c_str(), 1);
}
} // namespace

int main(int argc, char** argv) {
    // Tests talk to 127.0.0.1 only: no proxy of the machine's stands between
    // (the proxy tests set their own).
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        unsetenv(name);
    }
    if (!std::getenv("STOWLINE_TEST_KEEP_HOME")) {
        isolateHome();
    }
#ifdef STOWLINE_TEST_GUI
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // No display: the test says so itself rather than aborting here.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv); // windows, a tray icon
#else
    QCoreApplication app(argc, argv);
#endif
    std::vector<char*> args(argv, argv + argc);
    const char* only = nullptr;
    if (args.size() >= 3 && std::strcmp(args[1], "-class") == 0) {
        only = args[2];
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    int failures = 0;
    int ran = 0;
    for (const auto& [name, factory] : stowline::test::TestRegistry::all()) {
        if (only ? std::strcmp(only, name) != 0 : stowline::test::TestRegistry::isNamedOnly(name)) {
            continue;
        }
        auto test = factory();
        failures += QTest::qExec(test.get(), int(args.size()), args.data()) != 0 ? 1 : 0;
        ++ran;
    }
    if (ran == 0) {
        std::cerr << "no test class ran\n";
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
