// stowline status: the sign-in, the archive folder, and the transfers by
// status (those left by a run that stopped are told apart).
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "lock_probe.h"

#include "account/secure_credential_manager.h"
#include "backup/archive_lock.h"
#include "database/database.h"
#include "database/downloads_table.h"

#include <CLI/CLI.hpp>

#include <QFileInfo>
#include <QHash>

namespace stowline::cli {
namespace {

class StatusCommand final : public Command {
public:
    StatusCommand()
        : Command("status", "Who is signed in, the archive folder, transfers by status") {}
    QCoro::Task<int> run(Services& services) override;

protected:
    void addOptions(CLI::App& command) override {
        command.add_flag("--json", _json, "One JSON object");
    }

private:
    bool _json = false;
};

QCoro::Task<int> StatusCommand::run(Services& services) {
    const bool json = _json;
    const auto tokens = co_await services.credentials().getZoomTokens();
    const QString folder = co_await services.credentials().getDownloadDirectory();
    const bool configured = co_await services.credentials().hasConfiguredDownloadDirectory();
    const QList<Download> rows = co_await services.database().allDownloads();
    // Rows under way count as such only while a process transfers them: it
    // holds their archive's lock (a backup run, or the desktop app with
    // transfers there). Others were left by a run that stopped: interrupted,
    // and resumable from their bytes on disk by the next run.
    const QStringList order{DownloadStatus::completed, DownloadStatus::downloading,
                            DownloadStatus::queued,    QStringLiteral("interrupted"),
                            DownloadStatus::paused,    DownloadStatus::failed};
    QHash<QString, int> counts;
    int resumable = 0;
    qint64 resumableBytes = 0;
    QHash<QString, bool> archiveBusy;
    for (const Download& row : rows) {
        QString state = row.status();
        if (isActiveStatus(state)) {
            const QString archive = ArchiveLock::archiveFolderOf(row.path());
            auto busy = archiveBusy.constFind(archive);
            if (busy == archiveBusy.cend()) {
                busy = archiveBusy.insert(
                    archive, lockIsHeld(archive + QLatin1Char('/') + ArchiveLock::kFileName));
            }
            if (!busy.value()) {
                state = QStringLiteral("interrupted");
                // The next run goes on from the bytes on disk, or from the
                // start where there are none; not from a link or anything
                // but a regular file, nor from a file longer than Zoom's.
                const QFileInfo partial(row.path());
                const bool absent = !partial.exists() && !partial.isSymLink();
                const bool regular = partial.isFile() && !partial.isSymLink() &&
                                     (row.totalSize() <= 0 || partial.size() <= row.totalSize());
                if (absent || regular) {
                    ++resumable;
                    resumableBytes += regular ? partial.size() : 0;
                }
            }
        }
        counts[state] += 1;
    }
    QString how;
    QString account;
    QDateTime expiry;
    if (tokens) {
        const bool s2s = tokens->value(QStringLiteral("is_s2s")) == QLatin1String("true");
        how = s2s ? QStringLiteral("server-to-server") : QStringLiteral("user");
        account = tokens->value(QStringLiteral("account_id"));
        expiry =
            QDateTime::fromMSecsSinceEpoch(tokens->value(QStringLiteral("expiry")).toLongLong());
    }
    if (json) {
        QJsonObject transfers{{QStringLiteral("resumable"), resumable},
                              {QStringLiteral("resumable_bytes"), double(resumableBytes)}};
        for (const QString& state : order) {
            transfers.insert(state, counts.value(state));
        }
        jsonLine(QJsonObject{{QStringLiteral("signed_in"), bool(tokens)},
                             {QStringLiteral("sign_in"), how},
                             {QStringLiteral("account_id"), account},
                             {QStringLiteral("archive_folder"), folder},
                             {QStringLiteral("archive_folder_configured"), configured},
                             {QStringLiteral("transfers"), transfers}});
    } else {
        if (tokens) {
            result(how == u"server-to-server"
                       ? QStringLiteral("Signed in: Server-to-Server, account %1").arg(account)
                       : QStringLiteral("Signed in: Zoom user (browser sign-in)"));
            result(QStringLiteral("Token valid until: %1 (renewed when needed)")
                       .arg(isoLocal(expiry)));
        } else {
            result(QStringLiteral("Not signed in."));
        }
        result(QStringLiteral("Archive folder: %1%2")
                   .arg(folder, configured ? QString() : QStringLiteral(" (default)")));
        QStringList parts;
        for (const QString& state : order) {
            parts << QStringLiteral("%1 %2").arg(counts.value(state)).arg(state);
            if (state == u"interrupted" && counts.value(state) > 0) {
                parts.last() += QStringLiteral(" (%1 resumable, %2 on disk)")
                                    .arg(resumable)
                                    .arg(size(resumableBytes));
            }
        }
        result(QStringLiteral("Transfers: %1").arg(parts.join(QStringLiteral(", "))));
        if (counts.value(QStringLiteral("interrupted")) > 0) {
            result(QStringLiteral("Interrupted transfers go on with the next \"stowline backup\" "
                                  "(or when the desktop app starts)."));
        }
    }
    co_return tokens ? Exit::ok : Exit::notSignedIn;
}

} // namespace

std::unique_ptr<Command> makeStatusCommand() {
    return std::make_unique<StatusCommand>();
}

} // namespace stowline::cli
