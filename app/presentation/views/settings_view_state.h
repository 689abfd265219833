#pragma once

#include "backup/remote_tier_settings.h"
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
// "S3 credentials verified and saved …", likewise.
QString s3SavedMessage();

class HttpClient;
class SecureCredentialManager;
class TrayService;

// The Settings tab: the signed-in account and sign-out, the archive folder,
// the remote tier (none, a WebDAV server or an S3 bucket, with its
// credentials), the tray behaviour, help.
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
        stowline::ui::RemoteTier remoteTier READ remoteTier WRITE setRemoteTier NOTIFY changed)
    Q_PROPERTY(QString remoteTierSubtitle READ remoteTierSubtitle NOTIFY changed)
    Q_PROPERTY(QString s3Endpoint READ s3Endpoint WRITE setS3Endpoint NOTIFY changed)
    Q_PROPERTY(QString s3Region READ s3Region WRITE setS3Region NOTIFY changed)
    Q_PROPERTY(QString s3Bucket READ s3Bucket WRITE setS3Bucket NOTIFY changed)
    Q_PROPERTY(QString s3Prefix READ s3Prefix WRITE setS3Prefix NOTIFY changed)
    Q_PROPERTY(stowline::ui::BucketAddressing s3Addressing READ s3Addressing WRITE setS3Addressing
                   NOTIFY changed)
    Q_PROPERTY(stowline::ui::RemoteUse s3Use READ s3Use WRITE setS3Use NOTIFY changed)
    Q_PROPERTY(QString s3KeyId READ s3KeyId WRITE setS3KeyId NOTIFY changed)
    Q_PROPERTY(QString s3Secret READ s3Secret WRITE setS3Secret NOTIFY changed)
    Q_PROPERTY(bool s3Verifying READ s3Verifying NOTIFY changed)
    Q_PROPERTY(QString s3PlainHttpWarning READ s3PlainHttpWarning NOTIFY changed)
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
    // WebDAV is the remote tier. Turning it on chooses WebDAV, turning it
    // off chooses none; either is stored at once.
    bool webDavEnabled() const { return _remoteTier == ui::RemoteTier::WebDavRemote; }
    void setWebDavEnabled(bool enabled);
    // The remote tier's choice. None and WebDAV are stored at once (the
    // backup engine uses the WebDAV server only while it is chosen); S3 shows
    // its form and is stored by "Save and Test", so an S3 destination is
    // never in use before it was checked and its keys stored.
    ui::RemoteTier remoteTier() const { return _remoteTier; }
    void setRemoteTier(ui::RemoteTier tier);
    QString remoteTierSubtitle() const;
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
    QString s3Endpoint() const { return _s3Endpoint; }
    void setS3Endpoint(const QString& value) { _setText(_s3Endpoint, value); }
    QString s3Region() const { return _s3Region; }
    void setS3Region(const QString& value) { _setText(_s3Region, value); }
    QString s3Bucket() const { return _s3Bucket; }
    void setS3Bucket(const QString& value) { _setText(_s3Bucket, value); }
    QString s3Prefix() const { return _s3Prefix; }
    void setS3Prefix(const QString& value) { _setText(_s3Prefix, value); }
    ui::BucketAddressing s3Addressing() const { return _s3Addressing; }
    void setS3Addressing(ui::BucketAddressing value);
    ui::RemoteUse s3Use() const { return _s3Use; }
    void setS3Use(ui::RemoteUse value);
    QString s3KeyId() const { return _s3KeyId; }
    void setS3KeyId(const QString& value) { _setText(_s3KeyId, value); }
    QString s3Secret() const { return _s3Secret; }
    void setS3Secret(const QString& value) { _setText(_s3Secret, value); }
    bool s3Verifying() const { return _s3Verifying; }
    // A line under the S3 form while the endpoint is plain http: requests
    // are signed, so the secret never travels, but the recordings do, readable.
    QString s3PlainHttpWarning() const;
    // The S3 destination as the form holds it (trimmed, kind S3).
    RemoteTierSettings s3FormSettings() const;

    // "Save and Test"'s check of an S3 destination with the keys given: the
    // shell sets it; it throws what went wrong (never the keys).
    using S3Test = std::function<QCoro::Task<void>(RemoteTierSettings settings, QString keyId,
                                                   QString secret)>;
    void setS3Test(S3Test test) { _s3Test = std::move(test); }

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
    Q_INVOKABLE void saveAndTestS3() { _saveAndTestS3(); }
    Q_INVOKABLE void minimizeToTray();
    Q_INVOKABLE void openLegal(stowline::ui::LegalTab tab) {
        Q_EMIT legalDialogRequested(int(tab));
    }
    Q_INVOKABLE void openWebsite();

    QCoro::Task<void> loadSettings() { return _loadSettings(); }
    QCoro::Task<void> runBrowseFolder(QUrl folder) { return _browseFolder(std::move(folder)); }
    QCoro::Task<void> runSaveAndTestWebDav() { return _saveAndTestWebDAV(); }
    QCoro::Task<void> runSaveAndTestS3() { return _saveAndTestS3(); }

Q_SIGNALS:
    void changed();

private:
    FolderChooserState _folders{this};
    QCoro::Task<void> _loadSettings();
    QCoro::Task<void> _browseFolder(QUrl folder);
    QCoro::Task<void> _saveAndTestWebDAV();
    QCoro::Task<void> _saveAndTestS3();
    QCoro::Task<void> _storeKind(RemoteTierKind kind);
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
    ui::RemoteTier _remoteTier = ui::RemoteTier::NoRemote;
    bool _verifying = false;
    QString _host;
    QString _user;
    QString _password;
    // The host last tested, and whether its server asked for Digest.
    QString _testedHost;
    bool _testedDigest = false;
    std::optional<StringMap> _tokens;
    QString _s3Endpoint;
    QString _s3Region = RemoteTierSettings::kDefaultRegion;
    QString _s3Bucket;
    QString _s3Prefix;
    ui::BucketAddressing _s3Addressing = ui::BucketAddressing::PathStyle;
    ui::RemoteUse _s3Use = ui::RemoteUse::FallbackUse;
    QString _s3KeyId;
    QString _s3Secret;
    bool _s3Verifying = false;
    S3Test _s3Test;
    int _parallelDownloads;
    std::function<void(int)> _onParallelDownloadsChanged;
};

} // namespace stowline
