/*
 * Resolves a path to something that exists on disk, passes it to the file manager callback, and
 * turns each dead end into a snack bar request.
 */
#include "presentation/views/screen_state.h"

#include <QDir>
#include <QFileInfo>

namespace stowline {

void ScreenState::showInFileManager(const UiServices& ui, const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo info(path);
    QString shown;
    if (info.isFile() || info.isDir()) {
        shown = info.absoluteFilePath(); // a file is shown selected in its folder
    } else if (const QFileInfo folder(info.absolutePath()); folder.isDir()) {
        shown = folder.absoluteFilePath();
    } else {
        Q_EMIT snackBarRequested(u"File has not yet been written to disk: " + path, 4000,
                                 int(SnackKind::Plain));
        return;
    }
    if (!ui.revealInFileManager || !ui.revealInFileManager(shown)) {
        Q_EMIT snackBarRequested(u"No file manager could be opened to show: " +
                                     QDir::toNativeSeparators(shown),
                                 6000, int(SnackKind::Error));
    }
}

} // namespace stowline
