#pragma once

#include "base/string_map.h"
#include "presentation/views/ui_services.h"

#include "presentation/views/folder_chooser_state.h"
#include "presentation/views/screen_state.h"
#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace stowline {

// "WebDAV credentials verified and saved …": the secure store on Linux,
// DPAPI on Windows.
QString webDavSavedMessage();

class HttpClient;
class SecureCredentialManager;
class TrayService;

// The Settings tab: the signed-in account and sign-out, the archive folder,
// the WebDAV tier's server and credentials, the tray behaviour, help.
class SettingsViewState : public stowline::ScreenState {
    Q_OBJECT
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY changed)
    Q_PROPERTY(QUrl folderUrl READ folderUrl NOTIFY changed)
    Q_PROPERTY(stowline::FolderChooserState* folders READ folders CONSTANT)
    Q_PROPERTY(QString folderSubtitle READ folderSubtitle NOTIFY changed)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY changed)
    Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY changed)
    Q_PROPERTY(bool webDavEnabled READ webDavEnabled WRITE setWebDavEnabled NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY changed)
    Q_PROPERTY(QString user READ user WRITE setUser NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString plainHttpWarning READ plainHttpWarning NOTIFY changed)
    Q_PROPERTY(
        int parallelDownloads READ parallelDownloads WRITE setParallelDownloads NOTIFY changed)
    Q_PROPERTY(QString signOutQuestion READ signOutQuestion NOTIFY changed)
    Q_PROPERTY(int minParallelDownloads READ minParallelDownloads CONSTANT)
    Q_PROPERTY(int maxParallelDownloads READ maxParallelDownloads CONSTANT)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    Q_PROPERTY(QString website READ website CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
public:
    // The folder chooser's helper: new folders, paths as shown.
    FolderChooserState* folders() { return &_folders; }
    // Where the folder dialog opens: the archive folder (or the nearest
    // folder above it that exists).
    QUrl folderUrl() const;

    using SignOut = std::function<QCoro::Task<void>()>;

    SettingsViewState(SecureCredentialManager& credentials, HttpClient& http, SignOut onSignOut,
                      TrayService* tray, UiServices ui, QObject* parent = nullptr);

    QString folderPath() const { return _folderPath; }
    QString folderSubtitle() const;
    QString accountTitle() const;
    QString accountSubtitle() const;
    bool webDavEnabled() const { return _webDavEnabled; }
    // The switch; its position is stored, and the backup engine uses the
    // remote tier only while it is on.
    void setWebDavEnabled(bool enabled);
    bool verifying() const { return _verifying; }
    QString host() const { return _host; }
    void setHost(const QString& value);
    QString user() const { return _user; }
    void setUser(const QString& value);
    QString password() const { return _password; }
    void setPassword(const QString& value);
    // A line under the form while the address is plain http and the server
    // may take the password with Basic authentication (readable on the way);
    // empty otherwise (https, or a server seen to use Digest).
    QString plainHttpWarning() const;
    // How many backups move bytes at once (the others wait "queued"); stored,
    // and handed to the running backup engine through the callback below.
    int parallelDownloads() const { return _parallelDownloads; }
    void setParallelDownloads(int value);
    int minParallelDownloads() const;
    int maxParallelDownloads() const;
    void setOnParallelDownloadsChanged(std::function<void(int)> callback) {
        _onParallelDownloadsChanged = std::move(callback);
    }
    QString supportEmail() const;
    QString website() const;
    QString versionLine() const {
        return QStringLiteral("Stowline v1.0.0 • Independent Zoom Integration");
    }

    // Signs out at once while no transfer runs or waits; otherwise asks
    // first (signOutQuestion(): "Sign out and stop 3 transfers?"), and the
    // answer comes through answerSignOut().
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void answerSignOut(bool signOut);
    // The question while it is asked, else empty.
    const QString& signOutQuestion() const { return _signOutQuestion; }
    // How many transfers run or wait now (none set: a sign-out never asks).
    using RunningTransfers = std::function<QCoro::Task<int>()>;
    void setRunningTransfers(RunningTransfers count) { _runningTransfers = std::move(count); }
    // "Change Folder": the folder dialog's answer; empty (cancelled) changes nothing.
    Q_INVOKABLE void folderPicked(const QUrl& folder) { _browseFolder(folder); }
    Q_INVOKABLE void openFolderInFileManager();
    Q_INVOKABLE void saveAndTestWebDav() { _saveAndTestWebDAV(); }
    Q_INVOKABLE void minimizeToTray();
    Q_INVOKABLE void openLegal(stowline::ui::LegalTab tab) {
        Q_EMIT legalDialogRequested(int(tab));
    }
    Q_INVOKABLE void openWebsite();

    QCoro::Task<void> loadSettings() { return _loadSettings(); }
    QCoro::Task<void> runBrowseFolder(QUrl folder) { return _browseFolder(std::move(folder)); }
    QCoro::Task<void> runSaveAndTestWebDav() { return _saveAndTestWebDAV(); }

Q_SIGNALS:
    void changed();

private:
    FolderChooserState _folders{this};
    QCoro::Task<void> _loadSettings();
    QCoro::Task<void> _browseFolder(QUrl folder);
    QCoro::Task<void> _saveAndTestWebDAV();
    QCoro::Task<void> _storeSwitch(bool enabled);
    QCoro::Task<void> _storeParallelDownloads(int value);
    void _setText(QString& field, const QString& value);

    SecureCredentialManager& _credentials;
    HttpClient& _http;
    SignOut _onSignOut;
    RunningTransfers _runningTransfers;
    QString _signOutQuestion;
    QCoro::Task<void> _askSignOut();
    void _startSignOut();
    TrayService* _tray;
    UiServices _ui;
    QString _folderPath;
    bool _webDavEnabled = false;
    bool _verifying = false;
    QString _host;
    QString _user;
    QString _password;
    // The host last tested, and whether its server asked for Digest.
    QString _testedHost;
    bool _testedDigest = false;
    std::optional<StringMap> _tokens;
    int _parallelDownloads;
    std::function<void(int)> _onParallelDownloadsChanged;
};

} // namespace stowline
