#include "platform/master_key.h"

#include "platform/platform_error.h"

#include "engine/deferred.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/rand.h>
#include <qt6keychain/keychain.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stowline::platform {

namespace {
constexpr int kKeySize = 32;

QByteArray randomKey() {
    QByteArray key(kKeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) {
        throw PlatformError(QStringLiteral("No random bytes for the master key"));
    }
    return key;
}

std::optional<QByteArray> readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw PlatformError(QStringLiteral("The key file %1 cannot be read: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const QByteArray key = file.read(kKeySize + 1);
    if (key.size() != kKeySize) {
        throw PlatformError(
            QStringLiteral("The key file %1 is damaged").arg(QDir::toNativeSeparators(path)));
    }
    return key;
}

void writeKeyFile(const QString& path, const QByteArray& key) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL: never replace a key file that another start wrote meanwhile.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw PlatformError(QStringLiteral("The key file %1 cannot be created")
                                .arg(QDir::toNativeSeparators(path)));
    }
    const bool ok =
        ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        throw PlatformError(QStringLiteral("The key file %1 cannot be written")
                                .arg(QDir::toNativeSeparators(path)));
    }
}

struct KeyringAnswer {
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
    QString reason;
};

QString noAnswerWithin(std::chrono::milliseconds limit) {
    const qint64 ms = limit.count();
    return ms % 1000 == 0 ? QStringLiteral("no answer within %1 s").arg(ms / 1000)
                          : QStringLiteral("no answer within %1 ms").arg(ms);
}

// Ends `answer` with "no answer" once the wait's limit has passed (a later
// answer of the keyring is then ignored).
QCoro::Task<void> endAfter(KeyringWait wait, engine::Deferred<KeyringAnswer> answer) {
    co_await wait.sleep(wait.limit);
    answer.set(KeyringAnswer{QKeychain::NoBackendAvailable, {}, noAnswerWithin(wait.limit)});
}

// Runs the job and gives its answer, or "no answer" when the wait ends first.
// The job deletes itself whenever it ends.
QCoro::Task<KeyringAnswer> keyringAnswer(QKeychain::Job* job, KeyringWait wait) {
    engine::Deferred<KeyringAnswer> answer;
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [answer](QKeychain::Job* done) {
        QByteArray data;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
            data = read->binaryData();
        }
        answer.set(KeyringAnswer{done->error(), data, done->errorString()});
    });
    job->start();
    if (wait.bounded() && !answer.isSet()) {
        endAfter(wait, answer); // not awaited: it ends on its own
    }
    co_return co_await answer;
}

QCoro::Task<KeyringAnswer> keyringRead(QString service, QString key, KeyringWait wait) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    co_return co_await keyringAnswer(job, std::move(wait));
}

QCoro::Task<KeyringAnswer> keyringWrite(QString service, QString key, QByteArray data,
                                        KeyringWait wait) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setBinaryData(data);
    co_return co_await keyringAnswer(job, std::move(wait));
}
} // namespace

QByteArray loadOrCreateKeyFile(const QString& path) {
    if (auto key = readKeyFile(path)) {
        return *key;
    }
    QByteArray key = randomKey();
    writeKeyFile(path, key);
    return key;
}

namespace {

bool storeExists(const MasterKeyOptions& options) {
    return !options.storeFilePath.isEmpty() && QFileInfo::exists(options.storeFilePath);
}

// Makes a random key and stores it in the keyring; throws KeyUnavailableError
// with the reason when the keyring does not take it.
QCoro::Task<QByteArray> storeNewKeyringKey(const MasterKeyOptions& options) {
    const QByteArray key = randomKey();
    const auto stored =
        co_await keyringWrite(options.keyringService, options.keyringKey, key, options.keyringWait);
    if (stored.error == QKeychain::NoError) {
        co_return key;
    }
    throw KeyUnavailableError(
        stored.reason.isEmpty()
            ? QStringLiteral("the new key could not be stored")
            : QStringLiteral("the new key could not be stored (%1)").arg(stored.reason));
}

KeyUnavailableError noAnswer(const QString& reason) {
    return KeyUnavailableError(
        QStringLiteral("The desktop keyring did not answer: %1; Stowline will try again")
            .arg(reason.isEmpty() ? QStringLiteral("no answer") : reason));
}

} // namespace

QCoro::Task<QByteArray> loadOrCreateMasterKey(MasterKeyOptions options) {
    // A key file from an earlier run without a keyring stays the key: moving to
    // a second key would make everything sealed so far unreadable.
    if (auto key = readKeyFile(options.keyFilePath)) {
        co_return *key;
    }
    if (options.useKeyring) {
        const auto answer =
            co_await keyringRead(options.keyringService, options.keyringKey, options.keyringWait);
        if (answer.error == QKeychain::NoError && answer.data.size() == kKeySize) {
            co_return answer.data;
        }
        QString reason = answer.reason;
        if (answer.error == QKeychain::EntryNotFound) {
            if (storeExists(options)) {
                // The keyring works but is not the one that holds the store's
                // key (or lost it). A new key would strand the store; the
                // right keyring may come back, or the user signs in again.
                throw KeyMissingError(QStringLiteral(
                    "The desktop keyring does not hold Stowline's key (it may be a new keyring, "
                    "or another one than the key was kept in); the secure store is kept "
                    "untouched until the key is back or you sign in again; Stowline will try "
                    "again"));
            }
            try {
                co_return co_await storeNewKeyringKey(options);
            } catch (const KeyUnavailableError& e) {
                reason = e.message();
            }
        } else if (answer.error == QKeychain::NoError) {
            reason = QStringLiteral("the stored key is damaged");
        }
        if (storeExists(options)) {
            // What was sealed so far was sealed under the keyring's key:
            // wait for the keyring rather than strand it under a new key.
            throw noAnswer(reason);
        }
        qDebug() << "Protection: the desktop keyring is not available; using the key file";
    }
    co_return loadOrCreateKeyFile(options.keyFilePath);
}

QCoro::Task<std::optional<QByteArray>> replaceMissingMasterKey(MasterKeyOptions options) {
    if (!options.useKeyring || !storeExists(options) || readKeyFile(options.keyFilePath)) {
        co_return std::nullopt;
    }
    const auto answer =
        co_await keyringRead(options.keyringService, options.keyringKey, options.keyringWait);
    if (answer.error == QKeychain::NoError && answer.data.size() == kKeySize) {
        co_return std::nullopt;
    }
    if (answer.error != QKeychain::EntryNotFound) {
        throw noAnswer(answer.error == QKeychain::NoError
                           ? QStringLiteral("the stored key is damaged")
                           : answer.reason);
    }
    try {
        co_return co_await storeNewKeyringKey(options);
    } catch (const KeyUnavailableError& e) {
        throw noAnswer(e.message());
    }
}

} // namespace stowline::platform
