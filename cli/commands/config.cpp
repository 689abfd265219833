// stowline config get [KEY] / set KEY VALUE / s3-keys: the stored settings
// the desktop app reads, and the S3 access key in the secure store.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"

#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "backup/remote_tier_settings.h"
#include "backup/webdav_storage.h"

#include <CLI/CLI.hpp>

#include <QDir>
#include <QFileInfo>

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace stowline::cli {
namespace {

// What one run of get or set asks for, with the key still as typed. run trims and lower-cases the
// key into a local, and keeps this copy for the error message.
struct ConfigOptions {
    bool set = false;
    QString key; // one of settingNames(); empty: every one (get)
    QString value;
};

// The keys that run accepts and that the help texts list. A new setting also needs a line in
// settingLines under the same name, or get prints nothing for it, and a branch in runSet to change
// it.
const QStringList& settingNames() {
    static const QStringList names{
        QStringLiteral("archive-folder"), QStringLiteral("jobs"),
        QStringLiteral("remote-tier"),    QStringLiteral("s3-endpoint"),
        QStringLiteral("s3-region"),      QStringLiteral("s3-bucket"),
        QStringLiteral("s3-prefix"),      QStringLiteral("s3-addressing"),
        QStringLiteral("s3-use")};
    return names;
}

// The secret on standard input: its first line, not echoed on a terminal.
std::optional<QString> readSecret(const char* prompt) {
    // The prompt and the echo handling apply only when a person types; piped input is read without
    // either.
    const bool tty = ::isatty(STDIN_FILENO);
    termios saved{};
    const bool quiet = tty && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        // The prompt goes to standard error, so standard output carries only the command's
        // results. The flush shows it before the read blocks.
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    if (quiet) {
        // Starts from a copy of the current settings and clears one bit, so line editing and the
        // other modes stay as they were.
        termios hidden = saved;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    // The settings belong to the terminal and outlast the process, so the saved ones are put back
    // before the outcome of the read is looked at. The newline stands in for the Enter key, which
    // was not echoed.
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    // Nothing is returned only when the input ended before any character. A last line without a
    // newline still counts as read, and an empty first line gives an empty text, which
    // runStoreKeys refuses in the same way.
    if (!got && line.empty()) {
        return std::nullopt;
    }
    // Trimming also drops the carriage return of a CRLF line: "abc\r" becomes "abc".
    return QString::fromStdString(line).trimmed();
}

// The stored settings' lines for `config get`.
QCoro::Task<QList<QPair<QString, QString>>> settingLines(SecureCredentialManager& store) {
    QList<QPair<QString, QString>> lines;
    const QString folder = co_await store.getDownloadDirectory();
    // Asked separately because the folder alone does not tell a chosen one from the default.
    const bool configured = co_await store.hasConfiguredDownloadDirectory();
    lines.append(
        {QStringLiteral("archive-folder"),
         Console::printable(folder) + (configured ? QString() : QStringLiteral(" (default)"))});
    // The number is kept as text. A missing entry, one that is not a number ("abc" leaves ok
    // false) and one outside kMinParallel to kMaxParallel are all shown as the default, so get
    // never prints a count that set would refuse.
    const std::optional<QString> stored = co_await store.readPlain(DownloadManager::kParallelKey);
    bool ok = false;
    const int jobs = stored ? stored->toInt(&ok) : 0;
    const bool jobsSet =
        ok && jobs >= DownloadManager::kMinParallel && jobs <= DownloadManager::kMaxParallel;
    lines.append({QStringLiteral("jobs"),
                  jobsSet ? QString::number(jobs)
                          : QStringLiteral("%1 (default)").arg(DownloadManager::kDefaultParallel)});
    const RemoteTierSettings tier = co_await RemoteTierSettings::load(store);
    // Makes an empty field visible; otherwise the line would end after the equals sign.
    const auto shown = [](const QString& value) {
        return value.isEmpty() ? QStringLiteral("(not set)") : Console::printable(value);
    };
    lines.append({QStringLiteral("remote-tier"), nameOf(tier.kind)});
    lines.append({QStringLiteral("s3-endpoint"), shown(tier.endpoint)});
    lines.append({QStringLiteral("s3-region"), shown(tier.region)});
    lines.append({QStringLiteral("s3-bucket"), shown(tier.bucket)});
    lines.append({QStringLiteral("s3-prefix"), shown(tier.prefix)});
    lines.append({QStringLiteral("s3-addressing"), nameOf(tier.addressing)});
    lines.append({QStringLiteral("s3-use"), nameOf(tier.use)});
    co_return lines;
}

class ConfigCommand final : public Command {
public:
    ConfigCommand()
        : Command("config",
                  "Read or change the settings the desktop app uses too: archive-folder, jobs, "
                  "remote-tier, s3-endpoint, s3-region, s3-bucket, s3-prefix, s3-addressing, "
                  "s3-use; store the S3 access key (s3-keys)") {}

    // A key is never an argument (other users can read a command's
    // arguments, and the log writes them): refused before anything is logged.
    std::optional<int> refuseArguments() const override {
        // The option exists only to be recognised and refused here. Were it not registered, CLI11
        // would reject it as an unexpected argument before this explanation could be given. Its
        // text lands in _refusedSecret, which no code reads.
        if (_secretOption != nullptr && _secretOption->count() > 0) {
            Console::error(QStringLiteral(
                "The secret access key is never taken as an argument: other users can read a "
                "command's arguments. Give it on standard input."));
            return Exit::badUse;
        }
        // Of the remaining subcommands only set carries a value, so get and s3-keys pass. The null
        // test covers a call made before addOptions.
        if (_set == nullptr || !_set->parsed()) {
            return std::nullopt;
        }
        // Normalised the same way as in run, so "S3-Secret-Access-Key" is caught as well.
        const QString key = QString::fromStdString(_key).trimmed().toLower();
        // Matches parts of the name, so that near misses such as "s3-access-key-id" or "secret"
        // count too. No name in settingNames contains these parts, and a new one must not, or it
        // could not be set.
        if (key.contains(QStringLiteral("secret")) || key.contains(QStringLiteral("access-key")) ||
            key.contains(QStringLiteral("key-id")) || key == u"s3-keys") {
            Console::error(QStringLiteral("The S3 access key is not a setting: store it with "
                                          "\"stowline config s3-keys --access-key-id ID\", the "
                                          "secret on standard input."));
            return Exit::badUse;
        }
        // runSet checks the endpoint again before saving; this earlier check is what keeps a
        // refused value from getting as far as the log.
        if (key == u"s3-endpoint") {
            const QString problem =
                RemoteTierSettings::endpointProblem(QString::fromStdString(_value));
            if (!problem.isEmpty()) {
                Console::error(QStringLiteral("s3-endpoint: ") + problem);
                return Exit::badUse;
            }
        }
        return std::nullopt;
    }
    QCoro::Task<int> run(Services& services) override;

protected:
    // The pointers kept here are how refuseArguments and run later tell which subcommand was
    // parsed.
    void addOptions(CLI::App& command) override {
        const std::string keys =
            "One of: " + settingNames().join(QStringLiteral(", ")).toStdString();
        auto* get = command.add_subcommand("get", "Print a setting (every one without KEY)");
        // get and set fill the same _key. That works because exactly one subcommand is allowed per
        // call, and without KEY the text stays empty, which run takes as a request for every
        // setting.
        get->add_option("key", _key, keys);
        _set = command.add_subcommand("set", "Change a setting");
        _set->add_option("key", _key, keys)->required();
        _set->add_option("value", _value, "The new value")->required();
        _keys = command.add_subcommand(
            "s3-keys", "Store the S3 access key for the S3 endpoint (the stored one, or "
                       "STOWLINE_S3_ENDPOINT) in the secure store: the ID from --access-key-id, "
                       "the secret from standard input");
        _keys->add_option("--access-key-id", _keyId, "The access key ID")->required();
        _secretOption = _keys->add_option("--secret-access-key", _refusedSecret,
                                          "Not accepted: other users can read arguments. Give "
                                          "the secret on standard input");
        // Exactly one subcommand: run relies on it when it treats whatever is neither s3-keys nor
        // set as get.
        command.require_subcommand(1);
    }

private:
    // The references must outlive the coroutine. key refers to a local of run, which stays alive
    // because run awaits the result at once.
    QCoro::Task<int> runSet(SecureCredentialManager& store, const QString& key, QString value);
    QCoro::Task<int> runStoreKeys(SecureCredentialManager& store);

    std::string _key;
    std::string _value;
    std::string _keyId;
    std::string _refusedSecret;
    // Owned by the CLI11 app that addOptions was given; null until then, hence the null tests
    // before use.
    CLI::App* _set = nullptr;
    CLI::App* _keys = nullptr;
    CLI::Option* _secretOption = nullptr;
};

QCoro::Task<int> ConfigCommand::run(Services& services) {
    SecureCredentialManager& store = services.credentials();
    // Handled first because s3-keys has no setting key and leaves _key and _value empty.
    if (_keys != nullptr && _keys->parsed()) {
        co_return co_await runStoreKeys(store);
    }
    const ConfigOptions options{_set != nullptr && _set->parsed(), QString::fromStdString(_key),
                                QString::fromStdString(_value)};
    const QString key = options.key.trimmed().toLower();
    // An empty key gets through because get without KEY means all settings.
    if (!key.isEmpty() && !settingNames().contains(key)) {
        err(QStringLiteral("Unknown setting \"%1\"; the settings are: %2.")
                .arg(Console::printable(options.key), settingNames().join(QStringLiteral(", "))));
        co_return Exit::badUse;
    }
    if (options.set) {
        co_return co_await runSet(store, key, options.value.trimmed());
    }
    // All settings are read even when one is asked for; the loop then picks the line.
    const QList<QPair<QString, QString>> lines = co_await settingLines(store);
    for (const auto& [name, value] : lines) {
        if (key.isEmpty()) {
            result(name + QStringLiteral(" = ") + value);
        } else if (name == key) {
            // For a single key the value stands alone: "config get s3-use" prints "mirror", not
            // "s3-use = mirror". A " (default)" mark is part of the value and is printed too.
            result(value);
        }
    }
    co_return Exit::ok;
}

// Changes one setting. jobs and archive-folder have entries of their own; the rest are parts of
// RemoteTierSettings, which is loaded, changed in one place and checked before anything is
// written. A refused value returns badUse and leaves the store as it was.
QCoro::Task<int> ConfigCommand::runSet(SecureCredentialManager& store, const QString& key,
                                       QString value) {
    const QString shared = QStringLiteral(" (the desktop app uses it too)");
    if (key == u"jobs") {
        bool ok = false;
        // The whole text must be a number: "4x" gives 0 with ok false and is refused.
        const int jobs = value.toInt(&ok);
        if (!ok || jobs < DownloadManager::kMinParallel || jobs > DownloadManager::kMaxParallel) {
            err(QStringLiteral("jobs: \"%1\" is not a number from %2 to %3.")
                    .arg(Console::printable(value))
                    .arg(DownloadManager::kMinParallel)
                    .arg(DownloadManager::kMaxParallel));
            co_return Exit::badUse;
        }
        // Writes the parsed number rather than the typed text, so "04" is stored as "4".
        co_await store.writePlain(DownloadManager::kParallelKey, QString::number(jobs));
        result(QStringLiteral("jobs = %1").arg(jobs) + shared);
        co_return Exit::ok;
    }
    if (key == u"archive-folder") {
        if (value.isEmpty()) {
            err(QStringLiteral("archive-folder: give a folder."));
            co_return Exit::badUse;
        }
        // A relative path is resolved now, against the directory the command runs in, because the
        // desktop app reads the setting from another one. Run in /data/work, "../rec" is stored as
        // /data/rec.
        const QString folder = QDir::cleanPath(QDir(value).absolutePath());
        const QFileInfo info(folder);
        // A folder that does not exist yet is accepted; only an existing path that is something
        // else is refused.
        if (info.exists() && !info.isDir()) {
            err(QStringLiteral("archive-folder: %1 is not a folder.")
                    .arg(Console::printable(folder)));
            co_return Exit::badUse;
        }
        co_await store.saveDownloadDirectory(folder);
        result(QStringLiteral("archive-folder = %1").arg(Console::printable(folder)) + shared +
               (info.exists() ? QString() : QStringLiteral("; it is made at the first backup")));
        co_return Exit::ok;
    }

    RemoteTierSettings tier = co_await RemoteTierSettings::load(store);
    // The kind is handled apart from the fields below: choosing a tier requires that it is already
    // set up, and only the kind is passed on for saving.
    if (key == u"remote-tier") {
        const std::optional<RemoteTierKind> kind = remoteTierKindFrom(value);
        if (!kind) {
            err(QStringLiteral("remote-tier: \"%1\" is none of none, webdav, s3.")
                    .arg(Console::printable(value)));
            co_return Exit::badUse;
        }
        if (*kind == RemoteTierKind::S3) {
            // Checks a copy as if S3 were already chosen, so the S3 fields are judged together
            // before the switch is stored.
            RemoteTierSettings s3 = tier;
            s3.kind = RemoteTierKind::S3;
            // Tested ahead of s3Problem so that a setup not yet begun gets the hint on what to set
            // first.
            if (s3.endpoint.isEmpty() || s3.bucket.isEmpty()) {
                err(QStringLiteral("remote-tier: set s3-endpoint and s3-bucket first."));
                co_return Exit::badUse;
            }
            if (const QString problem = s3.s3Problem(); !problem.isEmpty()) {
                err(QStringLiteral("remote-tier: ") + problem);
                co_return Exit::badUse;
            }
        }
        // The URL is read only when webdav is asked for; a missing or blank one means there is no
        // server to switch to.
        if (*kind == RemoteTierKind::WebDav &&
            (co_await store.readPlain(WebDavStorage::kPrimaryUrlKey))
                .value_or(QString())
                .trimmed()
                .isEmpty()) {
            err(QStringLiteral("remote-tier: no WebDAV server is set up; set one up in the "
                               "desktop app's Settings."));
            co_return Exit::badUse;
        }
        co_await RemoteTierSettings::saveKind(store, *kind);
        QString note;
        // A missing access key does not stop the switch, since it can be stored later or come from
        // the environment. The kind is already saved here, and the user is only told.
        if (*kind == RemoteTierKind::S3 &&
            !co_await RemoteTierSettings::loadS3Keys(store, tier.endpointOrigin())) {
            note = QStringLiteral("; no access key is stored for %1 yet (stowline config s3-keys, "
                                  "or STOWLINE_S3_ACCESS_KEY_ID and "
                                  "STOWLINE_S3_SECRET_ACCESS_KEY)")
                       .arg(tier.endpointOrigin());
        }
        result(QStringLiteral("remote-tier = %1").arg(nameOf(*kind)) + shared + note);
        co_return Exit::ok;
    }

    // Stays empty while the value is acceptable. The branches may put a refused value into tier,
    // because tier is a local copy that is saved only once problem is still empty at the end.
    QString problem;
    if (key == u"s3-endpoint") {
        problem = RemoteTierSettings::endpointProblem(value);
        tier.endpoint = value;
    } else if (key == u"s3-region") {
        problem = RemoteTierSettings::regionProblem(value);
        tier.region = value;
    } else if (key == u"s3-bucket") {
        problem = RemoteTierSettings::bucketProblem(value);
        tier.bucket = value;
    } else if (key == u"s3-prefix") {
        problem = RemoteTierSettings::prefixProblem(value);
        tier.prefix = value;
    } else if (key == u"s3-addressing") {
        const auto addressing = s3AddressingFrom(value);
        if (!addressing) {
            problem = QStringLiteral("\"%1\" is neither path nor virtual.")
                          .arg(Console::printable(value));
        } else {
            tier.addressing = *addressing;
        }
    } else if (key == u"s3-use") {
        const auto use = remoteTierUseFrom(value);
        if (!use) {
            problem = QStringLiteral("\"%1\" is neither fallback nor mirror.")
                          .arg(Console::printable(value));
        } else {
            tier.use = *use;
        }
    }
    // Normalised before the checks on the whole tier, so that they judge the same form that is
    // saved.
    tier = tier.normalised();
    // While S3 is the remote tier, it stays usable.
    if (problem.isEmpty() && tier.kind == RemoteTierKind::S3) {
        problem = tier.s3Problem();
    }
    if (problem.isEmpty() && tier.kind != RemoteTierKind::S3) {
        // With another tier active, the S3 fields may be filled in one by one, so only the fit of
        // endpoint, bucket and addressing is checked.
        problem =
            RemoteTierSettings::addressingProblem(tier.endpoint, tier.bucket, tier.addressing);
        // The fit cannot be judged while either is missing: setting s3-endpoint first, with no
        // bucket stored, must succeed. Only the addressing complaint can be dropped here, as this
        // block is entered with problem empty.
        if (tier.endpoint.isEmpty() || tier.bucket.isEmpty()) {
            problem.clear();
        }
    }
    if (!problem.isEmpty()) {
        err(key + QStringLiteral(": ") + problem);
        co_return Exit::badUse;
    }
    co_await tier.save(store);
    // Read back from the store, so the user sees the value as saved and worded as config get words
    // it, not as typed.
    const QList<QPair<QString, QString>> lines = co_await settingLines(store);
    for (const auto& [name, shown] : lines) {
        if (name == key) {
            result(name + QStringLiteral(" = ") + shown + shared);
        }
    }
    co_return Exit::ok;
}

// Settles the endpoint before asking for the secret, so nobody types one that has nowhere to go.
// The key is written only after every check has passed.
QCoro::Task<int> ConfigCommand::runStoreKeys(SecureCredentialManager& store) {
    const RemoteTierSettings tier = co_await RemoteTierSettings::load(store);
    const QString fromEnvironment = qEnvironmentVariable("STOWLINE_S3_ENDPOINT").trimmed();
    // The environment wins over the stored endpoint but is not saved as the setting. A blank
    // variable counts as unset.
    const QString endpoint = fromEnvironment.isEmpty() ? tier.endpoint : fromEnvironment;
    if (endpoint.isEmpty()) {
        err(QStringLiteral("s3-keys: no S3 endpoint to store the key for: set s3-endpoint first "
                           "(or STOWLINE_S3_ENDPOINT)."));
        co_return Exit::badUse;
    }
    // A value from the environment has not been through the checks of config set.
    if (const QString problem = RemoteTierSettings::endpointProblem(endpoint); !problem.isEmpty()) {
        err(QStringLiteral("s3-keys: ") + problem);
        co_return Exit::badUse;
    }
    const auto secret = readSecret("Secret access key: ");
    if (!secret || secret->isEmpty()) {
        err(QStringLiteral("s3-keys: no secret access key on standard input; nothing changed."));
        co_return Exit::badUse;
    }
    const S3Keys keys{QString::fromStdString(_keyId).trimmed(), *secret};
    if (const QString problem = RemoteTierSettings::keysProblem(keys); !problem.isEmpty()) {
        err(QStringLiteral("s3-keys: ") + problem);
        co_return Exit::badUse;
    }
    // The key is filed under the endpoint's origin, the same thing runSet looks it up by when it
    // switches to S3. An endpoint with another origin needs a key of its own.
    const QString origin = RemoteTierSettings::originOf(endpoint);
    co_await RemoteTierSettings::saveS3Keys(store, origin, keys);
    result(QStringLiteral("The S3 access key for %1 is stored in the secure store (the desktop "
                          "app uses it too).")
               .arg(origin));
    co_return Exit::ok;
}

} // namespace

// ConfigCommand is local to its file, so other files can create it only through this function.
std::unique_ptr<Command> makeConfigCommand() {
    return std::make_unique<ConfigCommand>();
}

} // namespace stowline::cli
