/*
 * Makes an executable the current user's handler for "stowline:" links. registerUrlScheme() first
 * writes a desktop entry that starts the executable and then names that entry in mimeapps.list,
 * stopping at the first step that fails. Both files go through writeIfChanged(), so a repeated
 * start from the same path leaves them untouched.
 */
#include "url_scheme_registration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <optional>

namespace stowline::host {

// The quotes keep a path with spaces one argument: /opt/my apps/50% becomes "/opt/my apps/50%%".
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
// No value means the file could not be opened, which is not the same as an empty file: it equals
// no content, so writeIfChanged() goes on to write.
std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// Replaces the file only when its content differs; a link is followed, so
// the file it points at is what changes (a dotfiles folder keeps its link).
bool writeIfChanged(QString path, const QByteArray& content) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        path = info.symLinkTarget();
    }
    if (readAll(path) == content) {
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and renames it on commit(), so readers see the old or
    // the new content whole. A failed write() makes commit() return false, so testing that one
    // result is enough.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(content);
    return file.commit();
}

} // namespace

// Running it on its own output changes nothing, which writeIfChanged() relies on to skip the
// write. Empty input gives two lines, the section header and the entry.
QByteArray mimeappsWithHandler(const QByteArray& existing) {
    const QByteArray key = "x-scheme-handler/stowline=";
    const QByteArray entry = key + kDesktopFileName;
    QList<QByteArray> lines = existing.split('\n');
    // A final newline leaves an empty last piece; kept, it would add a blank line at each start.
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
            // The section ends without a line for this scheme, so the entry goes in just before
            // the next header.
            if (inDefaults && !written) {
                out.append(entry);
                written = true;
            }
            inDefaults = trimmed == "[Default Applications]";
            sectionSeen = sectionSeen || inDefaults;
        } else if (inDefaults && trimmed.startsWith(key)) {
            // The first line for this scheme is replaced in place, and further ones in the section
            // are dropped.
            if (!written) {
                out.append(entry);
                written = true;
            }
            continue;
        }
        out.append(line);
    }
    // If the section was seen, it is still open here, because leaving it would have written the
    // entry; appending at the end therefore lands inside it.
    if (!written) {
        if (!sectionSeen) {
            out.append("[Default Applications]");
        }
        out.append(entry);
    }
    return out.join('\n') + '\n';
}

bool registerUrlScheme(const QString& executablePath) {
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (applications.isEmpty() || config.isEmpty()) {
        return false;
    }
    // A line break in the path would end the Exec line early and turn the rest into a line of its
    // own.
    for (const QChar c : executablePath) {
        if (c == u'\n' || c == u'\r' || c == u'\0') {
            return false;
        }
    }
    // The desktop puts the link in place of %u, so it reaches the executable as an argument.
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
    if (!writeIfChanged(applications + u'/' + QLatin1String(kDesktopFileName), entry)) {
        return false;
    }
    QString mimeapps = config + QStringLiteral("/mimeapps.list");
    const QFileInfo info(mimeapps);
    if (info.isSymLink()) {
        mimeapps = info.symLinkTarget();
    }
    return writeIfChanged(mimeapps, mimeappsWithHandler(readAll(mimeapps).value_or(QByteArray())));
}

} // namespace stowline::host
