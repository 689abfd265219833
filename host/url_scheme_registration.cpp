#include "url_scheme_registration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace stowline::host {

QString desktopExecQuote(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    // A literal percent sign is doubled in an Exec line.
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

namespace {
bool writeAtomically(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(content);
    return file.commit();
}

// mimeapps.list with "x-scheme-handler/stowline=<ours>" under
// [Default Applications]; every other line is kept as it was.
QByteArray withDefaultHandler(const QByteArray& existing) {
    const QByteArray key = "x-scheme-handler/stowline=";
    const QByteArray entry = key + kDesktopFileName;
    QList<QByteArray> lines = existing.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    QList<QByteArray> out;
    bool inDefaults = false;
    bool sectionSeen = false;
    bool written = false;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            if (inDefaults && !written) {
                out.append(entry);
                written = true;
            }
            inDefaults = trimmed == "[Default Applications]";
            sectionSeen = sectionSeen || inDefaults;
        } else if (inDefaults && trimmed.startsWith(key)) {
            if (!written) {
                out.append(entry);
                written = true;
            }
            continue;
        }
        out.append(line);
    }
    if (!written) {
        if (!sectionSeen) {
            out.append("[Default Applications]");
        }
        out.append(entry);
    }
    return out.join('\n') + '\n';
}
} // namespace

bool registerUrlScheme(const QString& executablePath) {
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (applications.isEmpty() || config.isEmpty()) {
        return false;
    }
    const QByteArray entry = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Stowline\n"
                             "Comment=Archive Zoom cloud recordings\n"
                             "Exec=" +
                             desktopExecQuote(executablePath).toUtf8() +
                             " %u\n"
                             "MimeType=x-scheme-handler/stowline;\n"
                             "NoDisplay=true\n"
                             "Terminal=false\n";
    if (!writeAtomically(applications + u'/' + QLatin1String(kDesktopFileName), entry)) {
        return false;
    }
    const QString mimeapps = config + QStringLiteral("/mimeapps.list");
    QByteArray existing;
    QFile current(mimeapps);
    if (current.open(QIODevice::ReadOnly)) {
        existing = current.readAll();
        current.close();
    }
    return writeAtomically(mimeapps, withDefaultHandler(existing));
}

} // namespace stowline::host
