#pragma once

#include "presentation/views/folder_chooser_state.h"
#include "presentation/views/screen_state.h"
#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace stowline {

class SecureCredentialManager;

// The onboarding screen that confirms the local archive folder.
class DownloadLocationViewState : public stowline::ScreenState {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool pathValid READ pathValid NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QString pathHint READ pathHint CONSTANT)
    Q_PROPERTY(QUrl folderUrl READ folderUrl NOTIFY changed)
    Q_PROPERTY(stowline::FolderChooserState* folders READ folders CONSTANT)
public:
    // The folder chooser's helper: new folders, paths as shown.
    FolderChooserState* folders() { return &_folders; }
    // Where the folder dialog opens: the folder typed or chosen, or the
    // nearest folder above it that exists.
    QUrl folderUrl() const { return folderDialogStart(path()); }
    static QUrl folderDialogStart(const QString& path);

    DownloadLocationViewState(SecureCredentialManager& credentials,
                              std::function<void(const QString&)> onLocationConfirmed,
                              QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool pathValid() const { return _pathValid; }
    QString statusMessage() const { return _statusMessage; }
    QString path() const { return _path; }
    // Typing: every change is checked at once.
    void setPath(const QString& path);
    QString pathHint() const;

    // The folder dialog's answer; an empty one (cancelled) changes nothing.
    Q_INVOKABLE void folderPicked(const QUrl& folder);
    Q_INVOKABLE void confirmLocation() { _confirmLocation(); }

    QCoro::Task<void> loadInitialPath() { return _loadInitialPath(); }
    QCoro::Task<void> runConfirmLocation() { return _confirmLocation(); }

Q_SIGNALS:
    void changed();

private:
    FolderChooserState _folders{this};
    QCoro::Task<void> _loadInitialPath();
    QCoro::Task<void> _confirmLocation();
    void _validatePath(const QString& text);

    SecureCredentialManager& _credentials;
    std::function<void(const QString&)> _onLocationConfirmed;
    bool _loading = true;
    bool _pathValid = true;
    QString _statusMessage;
    QString _path;
};

// Makes a folder and every missing parent; throws AppError saying why not.
void createFolderChain(const QString& path);
// Why `path` cannot be the archive folder: not a full path, under a file, on
// a volume that holds no files (read-only, /proc and the like), or in a
// folder the user may not write to. Nothing when it can (as far as can be
// told without making it).
std::optional<QString> archiveFolderProblem(const QString& path);
// Makes the folder (with its parents) and stores it as the archive folder.
// Returns why that failed, or an empty text.
QCoro::Task<QString> storeArchiveFolder(SecureCredentialManager& credentials, QString path);
// The local path a folder dialog answered, trimmed; empty when cancelled.
QString pickedFolderPath(const QUrl& folder);

} // namespace stowline
