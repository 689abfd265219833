/*
 * Checks a folder name, creates the folder and turns a folder's URL into a path to show.
 * makeFolder trims the name, runs newFolderNameProblem on it, looks at the parent and the target,
 * and only then touches the disk. Each attempt's outcome goes into _error, which stays until the
 * next makeFolder or clearError call.
 */
#include "presentation/views/folder_chooser_state.h"

#include <QDir>
#include <QFileInfo>

namespace stowline {

std::optional<QString> newFolderNameProblem(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("Enter a name for the new folder.");
    }
    if (name == u"." || name == u"..") {
        return QStringLiteral("\"%1\" cannot name a folder.").arg(name);
    }
#ifdef Q_OS_WIN
    static const QString separators = QStringLiteral("/\\:*?\"<>|");
#else
    static const QString separators = QStringLiteral("/");
#endif
    for (const QChar c : name) {
        if (separators.contains(c)) {
            return QStringLiteral("A folder name cannot contain \"%1\".").arg(c);
        }
        // Tabs and line breaks inside a name end here; those at its ends are already gone when
        // makeFolder calls.
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("A folder name cannot contain control characters.");
        }
    }
    // Most file systems take names of up to 255 bytes.
    if (name.toUtf8().size() > 255) {
        // Counted in UTF-8 bytes, not characters: 128 letters "é" make 256 bytes and are refused.
        return QStringLiteral("That name is too long: use a shorter one.");
    }
    return std::nullopt;
}

QUrl FolderChooserState::makeFolder(const QUrl& inside, const QString& name) {
    const QString trimmed = name.trimmed();
    // Empty for a URL that is not a local file, which the parent test below turns into an error.
    const QString parent = inside.toLocalFile();
    QString problem;
    if (const auto nameProblem = newFolderNameProblem(trimmed)) {
        problem = *nameProblem;
    } else if (parent.isEmpty() || !QFileInfo(parent).isDir()) {
        problem = QStringLiteral("The folder shown is gone: choose another.");
    } else if (QFileInfo::exists(QDir(parent).filePath(trimmed)) ||
               QFileInfo(QDir(parent).filePath(trimmed)).isSymLink()) {
        // exists() follows links, so a link with a missing target needs the isSymLink test to
        // count as taken.
        problem = QStringLiteral("\"%1\" already exists here.").arg(trimmed);
    } else if (!QDir(parent).mkdir(trimmed)) {
        problem = QFileInfo(parent).isWritable()
                      ? QStringLiteral("Cannot create \"%1\" in \"%2\".")
                            .arg(trimmed, QDir::toNativeSeparators(parent))
                      : QStringLiteral("Permission denied in \"%1\"")
                            .arg(QDir::toNativeSeparators(parent));
    }
    // A repeat of the same problem emits nothing; a success after a failure clears the text and
    // does emit.
    if (_error != problem) {
        _error = problem;
        Q_EMIT changed();
    }
    return problem.isEmpty() ? QUrl::fromLocalFile(QDir(parent).filePath(trimmed)) : QUrl();
}

QString FolderChooserState::displayPath(const QUrl& folder) const {
    return QDir::toNativeSeparators(folder.isLocalFile() ? folder.toLocalFile()
                                                         : folder.toString());
}

void FolderChooserState::clearError() {
    if (!_error.isEmpty()) {
        _error.clear();
        Q_EMIT changed();
    }
}

} // namespace stowline
