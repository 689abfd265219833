// stowline config get [KEY] / set KEY VALUE: the stored settings the desktop
// app reads.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"

#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"

#include <CLI/CLI.hpp>

#include <QDir>
#include <QFileInfo>

namespace stowline::cli {
namespace {

struct ConfigOptions {
    bool set = false;
    QString key; // "archive-folder", "jobs"; empty: every one (get)
    QString value;
};

class ConfigCommand final : public Command {
public:
    ConfigCommand()
        : Command("config",
                  "Read or change the settings the desktop app uses too: archive-folder, jobs") {}
    QCoro::Task<int> run(Services& services) override;

protected:
    void addOptions(CLI::App& command) override {
        auto* get = command.add_subcommand("get", "Print a setting (every one without KEY)");
        get->add_option("key", _key, "archive-folder or jobs");
        _set = command.add_subcommand("set", "Change a setting");
        _set->add_option("key", _key, "archive-folder or jobs")->required();
        _set->add_option("value", _value, "The new value")->required();
        command.require_subcommand(1);
    }

private:
    std::string _key;
    std::string _value;
    CLI::App* _set = nullptr;
};

QCoro::Task<int> ConfigCommand::run(Services& services) {
    const ConfigOptions options{_set != nullptr && _set->parsed(), QString::fromStdString(_key),
                                QString::fromStdString(_value)};
    const QStringList keys{QStringLiteral("archive-folder"), QStringLiteral("jobs")};
    const QString key = options.key.trimmed().toLower();
    if (!key.isEmpty() && !keys.contains(key)) {
        err(QStringLiteral("Unknown setting \"%1\"; the settings are: %2.")
                .arg(Console::printable(options.key), keys.join(QStringLiteral(", "))));
        co_return Exit::badUse;
    }
    SecureCredentialManager& store = services.credentials();
    if (options.set) {
        if (key == u"jobs") {
            bool ok = false;
            const int jobs = options.value.trimmed().toInt(&ok);
            if (!ok || jobs < DownloadManager::kMinParallel ||
                jobs > DownloadManager::kMaxParallel) {
                err(QStringLiteral("jobs: \"%1\" is not a number from %2 to %3.")
                        .arg(Console::printable(options.value))
                        .arg(DownloadManager::kMinParallel)
                        .arg(DownloadManager::kMaxParallel));
                co_return Exit::badUse;
            }
            co_await store.writePlain(DownloadManager::kParallelKey, QString::number(jobs));
            result(QStringLiteral("jobs = %1 (the desktop app uses it too)").arg(jobs));
            co_return Exit::ok;
        }
        const QString given = options.value.trimmed();
        if (given.isEmpty()) {
            err(QStringLiteral("archive-folder: give a folder."));
            co_return Exit::badUse;
        }
        const QString folder = QDir::cleanPath(QDir(given).absolutePath());
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir()) {
            err(QStringLiteral("archive-folder: %1 is not a folder.")
                    .arg(Console::printable(folder)));
            co_return Exit::badUse;
        }
        co_await store.saveDownloadDirectory(folder);
        result(QStringLiteral("archive-folder = %1 (the desktop app uses it too)%2")
                   .arg(Console::printable(folder),
                        info.exists() ? QString()
                                      : QStringLiteral("; it is made at the first backup")));
        co_return Exit::ok;
    }
    const QString folder = co_await store.getDownloadDirectory();
    const bool configured = co_await store.hasConfiguredDownloadDirectory();
    const std::optional<QString> stored = co_await store.readPlain(DownloadManager::kParallelKey);
    bool ok = false;
    const int jobs = stored ? stored->toInt(&ok) : 0;
    const bool jobsSet =
        ok && jobs >= DownloadManager::kMinParallel && jobs <= DownloadManager::kMaxParallel;
    const QString folderText =
        Console::printable(folder) + (configured ? QString() : QStringLiteral(" (default)"));
    const QString jobsText =
        jobsSet ? QString::number(jobs)
                : QStringLiteral("%1 (default)").arg(DownloadManager::kDefaultParallel);
    if (key == u"archive-folder") {
        result(folderText);
    } else if (key == u"jobs") {
        result(jobsText);
    } else {
        result(QStringLiteral("archive-folder = %1").arg(folderText));
        result(QStringLiteral("jobs = %1").arg(jobsText));
    }
    co_return Exit::ok;
}

} // namespace

std::unique_ptr<Command> makeConfigCommand() {
    return std::make_unique<ConfigCommand>();
}

} // namespace stowline::cli
