// Verifies one archived file the way the audit does (FileIntegrityService::
// verifyFile: one read pass, MD5 and SHA-256 on worker threads) and prints the
// digests, the time taken and the peak resident memory.
//
//   stowline_audit_driver FILE [EXPECTED_SIZE]
#include "audit/file_integrity_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>

namespace {

QCoro::Task<int> verify(QString path, qint64 expectedSize) {
    const stowline::FileIntegrityService service;
    QElapsedTimer timer;
    timer.start();
    const QString name = QFileInfo(path).fileName();
    const stowline::FileIntegrityResult result =
        co_await service.verifyFile(path, expectedSize, name);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("file: %s\nbytes: %lld\nmd5: %s\nsha256: %s\nverified: %s\nmessage: %s\n"
                "seconds: %.3f\npeak_rss_kib: %ld\n",
                qPrintable(result.filePath()), static_cast<long long>(result.actualSize()),
                qPrintable(result.md5()), qPrintable(result.sha256()),
                result.isVerified() ? "yes" : "no", qPrintable(result.message()), seconds,
                usage.ru_maxrss);
    co_return result.isVerified() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: stowline_audit_driver FILE [EXPECTED_SIZE]\n");
        return 2;
    }
    const qint64 expected = args.size() == 3 ? args.at(2).toLongLong() : 0;
    return QCoro::waitFor(verify(args.at(1), expected));
}
