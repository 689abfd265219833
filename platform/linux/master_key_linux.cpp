#include "platform/master_key.h"

#include "platform/platform_error.h"

#include <QCoroSignal>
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

QCoro::Task<KeyringAnswer> keyringRead(QString service, QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return KeyringAnswer{job->error(), job->binaryData(), job->errorString()};
}

QCoro::Task<QKeychain::Error> keyringWrite(QString service, QString key, QByteArray data) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setBinaryData(data);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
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

QCoro::Task<QByteArray> loadOrCreateMasterKey(MasterKeyOptions options) {
    // A key file from an earlier run without a keyring stays the key: moving to
    // a second key would make everything sealed so far unreadable.
    if (auto key = readKeyFile(options.keyFilePath)) {
        co_return *key;
    }
    if (options.useKeyring) {
        const auto answer = co_await keyringRead(options.keyringService, options.keyringKey);
        if (answer.error == QKeychain::NoError && answer.data.size() == kKeySize) {
            co_return answer.data;
        }
        QString reason = answer.reason;
        if (answer.error == QKeychain::EntryNotFound) {
            const QByteArray key = randomKey();
            if (co_await keyringWrite(options.keyringService, options.keyringKey, key) ==
                QKeychain::NoError) {
                co_return key;
            }
            reason = QStringLiteral("the new key could not be stored");
        } else if (answer.error == QKeychain::NoError) {
            reason = QStringLiteral("the stored key is damaged");
        }
        if (!options.storeFilePath.isEmpty() && QFileInfo::exists(options.storeFilePath)) {
            // What was sealed so far was sealed under the keyring's key:
            // wait for the keyring rather than strand it under a new key.
            throw KeyUnavailableError(
                QStringLiteral("The desktop keyring did not answer: %1; Stowline will try again")
                    .arg(reason.isEmpty() ? QStringLiteral("no answer") : reason));
        }
        qDebug() << "Protection: the desktop keyring is not available; using the key file";
    }
    co_return loadOrCreateKeyFile(options.keyFilePath);
}

} // namespace stowline::platform
