/*
 * Holds the state behind the settings screen: form fields, the chosen remote tier, the download
 * limit and the sign-out question, announced through one changed() signal. Loading fills the
 * fields from the credential store; setters then alter memory, and some also write back in tasks
 * nobody awaits. The two save-and-test coroutines copy the form, check it, store it, then ask the
 * server and report in a snack bar. The screen can go away during a co_await, so coroutines that
 * need members afterwards hold a QPointer and stop once it is empty.
 */
#include "presentation/views/settings_view_state.h"

#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"
#include "presentation/views/download_location_view_state.h"
#include "shell/tray_service.h"
#include "stowline/build_config.h"

#include <QDir>
#include <QPointer>

#include <chrono>

namespace stowline {

// Where the credentials went, in the system's own words.
QString webDavSavedMessage() {
#ifdef Q_OS_WIN
    return QStringLiteral("WebDAV credentials verified and saved securely via DPAPI!");
#else
    return QStringLiteral("WebDAV credentials verified and saved in the secure store.");
#endif
}

QString s3SavedMessage() {
#ifdef Q_OS_WIN
    return QStringLiteral("S3 credentials verified and saved securely via DPAPI!");
#else
    return QStringLiteral("S3 credentials verified and saved in the secure store.");
#endif
}

namespace {

// Has no default label, so a compiler that checks enum switches can point out a tier added later;
// a value matching no case ends as None. tierOf() is the inverse and must gain the same pairs.
RemoteTierKind kindOf(ui::RemoteTier tier) {
    switch (tier) {
    case ui::RemoteTier::WebDavRemote:
        return RemoteTierKind::WebDav;
    case ui::RemoteTier::S3Remote:
        return RemoteTierKind::S3;
    case ui::RemoteTier::NoRemote:
        break;
    }
    return RemoteTierKind::None;
}

ui::RemoteTier tierOf(RemoteTierKind kind) {
    switch (kind) {
    case RemoteTierKind::WebDav:
        return ui::RemoteTier::WebDavRemote;
    case RemoteTierKind::S3:
        return ui::RemoteTier::S3Remote;
    case RemoteTierKind::None:
        break;
    }
    return ui::RemoteTier::NoRemote;
}

// A message that names neither key, whatever a server put in it.
QString withoutKeys(QString text, const QString& keyId, const QString& secret) {
    // The secret goes first because the key ID might be part of it. With ID "AB" and secret
    // "xxAByy", replacing the ID first would leave "xx…yy", which no longer matches the secret and
    // would stay in the message.
    for (const QString& key : {secret, keyId}) {
        // An empty search string matches between all characters, so replacing it would scatter the
        // mark through the whole text.
        if (!key.isEmpty()) {
            text.replace(key, QStringLiteral("…"));
        }
    }
    return text;
}

} // namespace

// Keeps the store and the HTTP client by reference, so both must outlive this object; the tray may
// be null. Nothing is read from the store here: the download limit stands at its default until
// _loadSettings() has run.
SettingsViewState::SettingsViewState(SecureCredentialManager& credentials, HttpClient& http,
                                     SignOut onSignOut, TrayService* tray, UiServices ui,
                                     QObject* parent)
    : ScreenState(parent)
    , _credentials(credentials)
    , _http(http)
    , _onSignOut(std::move(onSignOut))
    , _tray(tray)
    , _ui(std::move(ui))
    , _parallelDownloads(DownloadManager::kDefaultParallel) {}

QString SettingsViewState::folderSubtitle() const {
    return _folderPath.isEmpty() ? QStringLiteral("Loading directory...") : _folderPath;
}

QString SettingsViewState::accountTitle() const {
    // Before the tokens are loaded, or when the entry is anything but exactly "true", the account
    // counts as a standard one.
    const bool serverToServer =
        _tokens && _tokens->value(QStringLiteral("is_s2s")) == QLatin1String("true");
    return serverToServer ? QStringLiteral("Server-to-Server App")
                          : QStringLiteral("Standard OAuth User");
}

QString SettingsViewState::accountSubtitle() const {
    const QString clientId = _tokens ? _tokens->value(QStringLiteral("client_id")) : QString();
    return clientId.isEmpty() ? QStringLiteral("Connected to Zoom Cloud")
                              : QStringLiteral("Client ID: ") + clientId;
}

QString SettingsViewState::supportEmail() const {
    return QString::fromUtf8(build::supportEmail);
}
QString SettingsViewState::website() const {
    return QString::fromUtf8(build::website);
}

// Shared by the text setters. Emitting only on a real difference keeps a bound input field from
// setting off a round of updates when it writes back the value it was just given.
void SettingsViewState::_setText(QString& field, const QString& value) {
    if (field != value) {
        field = value;
        Q_EMIT changed();
    }
}
QString SettingsViewState::plainHttpWarning() const {
    const QString host = _host.trimmed();
    if (!host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        return {};
    }
    if (host == _testedHost && _testedDigest) {
        return {};
    }
    return QStringLiteral("This address is not encrypted: with Basic authentication the "
                          "password travels readable. Use an https:// address if the server "
                          "offers one.");
}

void SettingsViewState::setHost(const QString& value) {
    _setText(_host, value);
}
void SettingsViewState::setUser(const QString& value) {
    _setText(_user, value);
}
void SettingsViewState::setPassword(const QString& value) {
    _setText(_password, value);
}

void SettingsViewState::setWebDavEnabled(bool enabled) {
    if (enabled) {
        setRemoteTier(ui::RemoteTier::WebDavRemote);
    } else if (_remoteTier == ui::RemoteTier::WebDavRemote) {
        setRemoteTier(ui::RemoteTier::NoRemote);
    }
}

void SettingsViewState::setRemoteTier(ui::RemoteTier tier) {
    if (_remoteTier == tier) {
        return;
    }
    _remoteTier = tier;
    Q_EMIT changed();
    // S3 is only shown as chosen here, not stored, because its form may still be empty or wrong.
    // _saveAndTestS3() stores it together with its settings. Leaving the screen before that keeps
    // the earlier stored kind, which the next load shows again.
    if (tier != ui::RemoteTier::S3Remote) {
        _storeKind(kindOf(tier));
    }
}

// Called without an await, so an exception has no caller to reach and must be caught and logged
// here. No member is used after the co_await, which is why no QPointer is needed.
QCoro::Task<void> SettingsViewState::_storeKind(RemoteTierKind kind) {
    try {
        co_await RemoteTierSettings::saveKind(_credentials, kind);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Settings: the remote tier's choice cannot be stored:" << e.what();
    }
}

QString SettingsViewState::remoteTierSubtitle() const {
    switch (_remoteTier) {
    case ui::RemoteTier::WebDavRemote:
        return QStringLiteral("Uploads recordings to WebDAV server if local disk runs out of "
                              "space.");
    case ui::RemoteTier::S3Remote:
        return _s3Use == ui::RemoteUse::MirrorUse
                   ? QStringLiteral("Uploads an off-site copy of every recording to an "
                                    "S3-compatible bucket.")
                   : QStringLiteral("Uploads recordings to an S3-compatible bucket if local disk "
                                    "runs out of space.");
    case ui::RemoteTier::NoRemote:
        break;
    }
    return QStringLiteral("Recordings are kept on the local drive only.");
}

void SettingsViewState::setS3Addressing(ui::BucketAddressing value) {
    if (_s3Addressing != value) {
        _s3Addressing = value;
        Q_EMIT changed();
    }
}

void SettingsViewState::setS3Use(ui::RemoteUse value) {
    if (_s3Use != value) {
        _s3Use = value;
        Q_EMIT changed();
    }
}

QString SettingsViewState::s3PlainHttpWarning() const {
    if (!_s3Endpoint.trimmed().startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        return {};
    }
    return QStringLiteral("This address is not encrypted: the secret access key never travels, "
                          "but the recordings travel readable. Use an https:// address if the "
                          "server offers one.");
}

// Gathers the form into the one object that is checked, stored, tested and finally copied back
// into the fields. The two keys are left out; they are passed and stored separately. Any use other
// than MirrorUse becomes Fallback, and any addressing other than VirtualHosted becomes PathStyle.
RemoteTierSettings SettingsViewState::s3FormSettings() const {
    RemoteTierSettings s;
    s.kind = RemoteTierKind::S3;
    s.use = _s3Use == ui::RemoteUse::MirrorUse ? RemoteTierUse::Mirror : RemoteTierUse::Fallback;
    s.endpoint = _s3Endpoint;
    s.region = _s3Region;
    s.bucket = _s3Bucket;
    s.prefix = _s3Prefix;
    s.addressing = _s3Addressing == ui::BucketAddressing::VirtualHosted
                       ? S3Addressing::VirtualHosted
                       : S3Addressing::PathStyle;
    return s.normalised();
}

int SettingsViewState::minParallelDownloads() const {
    return DownloadManager::kMinParallel;
}

int SettingsViewState::maxParallelDownloads() const {
    return DownloadManager::kMaxParallel;
}

void SettingsViewState::setParallelDownloads(int value) {
    // Clamping comes before the comparison, so a request above the maximum while already at the
    // maximum changes nothing, stores nothing and calls nobody.
    value = std::clamp(value, DownloadManager::kMinParallel, DownloadManager::kMaxParallel);
    if (_parallelDownloads == value) {
        return;
    }
    _parallelDownloads = value;
    Q_EMIT changed();
    // The listener gets the new limit at once and does not wait for the store; if storing fails,
    // the limit still holds for this session and only a log line tells of it.
    if (_onParallelDownloadsChanged) {
        _onParallelDownloadsChanged(value);
    }
    _storeParallelDownloads(value);
}

QCoro::Task<void> SettingsViewState::_storeParallelDownloads(int value) {
    try {
        co_await _credentials.writePlain(DownloadManager::kParallelKey, QString::number(value));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Settings: the parallel downloads cannot be stored:" << e.what();
    }
}

// Collects everything in locals and copies it to the members in one go after the last read, so
// watchers see a single changed(). The members are set directly, not through the setters, which
// would write the loaded values back to the store and notify the download limit's listener.
QCoro::Task<void> SettingsViewState::_loadSettings() {
    QPointer<SettingsViewState> self(this);
    QString folder;
    std::optional<StringMap> tokens;
    std::optional<StringMap> webDav;
    std::optional<QString> host;
    std::optional<QString> parallel;
    RemoteTierSettings tier;
    std::optional<S3Keys> s3Keys;
    // The store outlives this screen, which may go while it reads: no member
    // is touched between the reads.
    SecureCredentialManager& credentials = _credentials;
    // One try covers the reads in sequence: when one throws, the values already read are still
    // used and the rest keep their empty defaults. If the WebDAV credentials fail, for example,
    // folder and tokens are shown, but host, download limit and S3 settings are not.
    try {
        folder = co_await credentials.getDownloadDirectory();
        tokens = co_await credentials.getZoomTokens();
        webDav = co_await credentials.getCredentials(WebDavStorage::kPrimaryId);
        host = co_await credentials.readPlain(WebDavStorage::kPrimaryUrlKey);
        parallel = co_await credentials.readPlain(DownloadManager::kParallelKey);
        tier = co_await RemoteTierSettings::load(credentials);
        // Must follow the load of the tier, because the S3 keys are looked up by the origin of the
        // endpoint stored there.
        s3Keys = co_await RemoteTierSettings::loadS3Keys(credentials, tier.endpointOrigin());
    } catch (const std::exception& e) {
        qWarning().noquote() << "Settings: stored settings cannot be read:" << e.what();
    }
    if (!self) {
        co_return;
    }
    _folderPath = QDir::toNativeSeparators(folder);
    _tokens = tokens;
    // The address is taken over only together with credentials; a stored address without them
    // leaves the three fields as they were.
    if (webDav) {
        _user = webDav->value(QStringLiteral("user"));
        _password = webDav->value(QStringLiteral("pass"));
        _host = host.value_or(QString());
    }
    // The choice as the user left it; with nothing stored, WebDAV when a
    // server is set up.
    _remoteTier = tierOf(tier.kind);
    _s3Endpoint = tier.endpoint;
    _s3Region = tier.region;
    _s3Bucket = tier.bucket;
    _s3Prefix = tier.prefix;
    _s3Addressing = tier.addressing == S3Addressing::VirtualHosted
                        ? ui::BucketAddressing::VirtualHosted
                        : ui::BucketAddressing::PathStyle;
    _s3Use =
        tier.use == RemoteTierUse::Mirror ? ui::RemoteUse::MirrorUse : ui::RemoteUse::FallbackUse;
    if (s3Keys) {
        _s3KeyId = s3Keys->accessKeyId;
        _s3Secret = s3Keys->secretAccessKey;
    }
    bool parsed = false;
    // A missing or non-numeric entry fails to parse and gives the default, while a number outside
    // the range is pulled to the nearest limit. Without the flag, toInt() would return 0 for "abc"
    // and the clamp would turn that into a valid-looking limit.
    const int stored = parallel.value_or(QString()).toInt(&parsed);
    _parallelDownloads =
        parsed ? std::clamp(stored, DownloadManager::kMinParallel, DownloadManager::kMaxParallel)
               : DownloadManager::kDefaultParallel;
    Q_EMIT changed();
}

// Does nothing while a question is on show, so a repeated press cannot replace it. With no way to
// count transfers, sign-out starts without asking.
void SettingsViewState::signOut() {
    if (!_onSignOut || !_signOutQuestion.isEmpty()) {
        return;
    }
    if (_runningTransfers) {
        _askSignOut();
        return;
    }
    _startSignOut();
}

QCoro::Task<void> SettingsViewState::_askSignOut() {
    QPointer<SettingsViewState> self(this);
    int running = 0;
    try {
        // The copy lives in the coroutine's frame. If the screen goes during the wait, the member
        // is destroyed, but the callable that started the count stays alive until it ends.
        const RunningTransfers count = _runningTransfers;
        running = co_await count();
    } catch (const std::exception& e) {
        // Unknown: ask all the same rather than stop transfers unasked.
        qWarning().noquote() << "Settings: running transfers cannot be counted:" << e.what();
        running = -1;
    }
    if (!self) {
        co_return;
    }
    // Nothing would be interrupted, so no question is needed. The -1 of a failed count does not
    // match and goes on to the wording without a number.
    if (running == 0) {
        _startSignOut();
        co_return;
    }
    // arg() fills the lowest-numbered marker left, so the count must come before the noun: 1 gives
    // "stop 1 transfer?", 3 gives "stop 3 transfers?".
    _signOutQuestion = running > 0 ? QStringLiteral("Sign out and stop %1 %2?")
                                         .arg(running)
                                         .arg(running == 1 ? QStringLiteral("transfer")
                                                           : QStringLiteral("transfers"))
                                   : QStringLiteral("Sign out and stop the running transfers?");
    Q_EMIT changed();
}

void SettingsViewState::answerSignOut(bool signOut) {
    if (_signOutQuestion.isEmpty()) {
        return;
    }
    // Cleared before sign-out starts, so a second answer finds no question and returns above
    // instead of starting sign-out again.
    _signOutQuestion.clear();
    Q_EMIT changed();
    if (signOut) {
        _startSignOut();
    }
}

void SettingsViewState::_startSignOut() {
    // Started, not awaited; its errors are not shown here.
    [](SignOut action) -> QCoro::Task<void> {
        try {
            co_await action();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Settings: sign-out failed:" << e.what();
        }
    }(_onSignOut);
}

QCoro::Task<void> SettingsViewState::_browseFolder(QUrl folder) {
    QPointer<SettingsViewState> self(this);
    const QString picked = pickedFolderPath(folder);
    if (picked.isEmpty()) {
        co_return;
    }
    // Failure comes back as text, with an empty string for success. The path on show is replaced
    // only after that, so a failed change leaves the old folder visible.
    const QString failure = co_await storeArchiveFolder(_credentials, picked);
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Q_EMIT snackBarRequested(QStringLiteral("Failed to open folder picker: ") + failure, 4000,
                                 int(SnackKind::Error));
        co_return;
    }
    _folderPath = QDir::toNativeSeparators(picked);
    Q_EMIT changed();
    Q_EMIT snackBarRequested(QStringLiteral("Download folder updated successfully."), 4000,
                             int(SnackKind::Plain));
}

void SettingsViewState::openFolderInFileManager() {
    if (_folderPath.isEmpty()) {
        return;
    }
    try {
        // Creates the folder first, so that one never used yet can be opened itself. A failure is
        // only logged, because showInFileManager() then falls back to the parent folder or tells
        // the user that nothing is there.
        createFolderChain(_folderPath);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Settings: the folder cannot be created:" << e.what();
    }
    showInFileManager(_ui, _folderPath);
}

// Works on trimmed copies taken at the start, so typing during the test cannot mix two versions of
// the form. Each way out with the screen still alive must reset _verifying and emit changed(), or
// the screen would go on showing a test in progress.
QCoro::Task<void> SettingsViewState::_saveAndTestWebDAV() {
    QPointer<SettingsViewState> self(this);
    _verifying = true;
    Q_EMIT changed();
    const QString host = _host.trimmed();
    const QString user = _user.trimmed();
    const QString password = _password.trimmed();
    if (host.isEmpty() || user.isEmpty() || password.isEmpty()) {
        _verifying = false;
        Q_EMIT changed();
        Q_EMIT snackBarRequested(QStringLiteral("Host, Username, and Password are all required."),
                                 4000, int(SnackKind::Plain));
        co_return;
    }
    QString failure;
    bool digest = false;
    // The store and the client outlive this screen, which may go while the
    // server is asked: no member is touched between the steps.
    SecureCredentialManager& credentials = _credentials;
    HttpClient& http = _http;
    try {
        const QUrl url(host, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            throw AppError(QStringLiteral("The host URL must be an http:// or https:// address"));
        }
        // Storing has to come before the test, since connectPrimary() takes its credentials from
        // the store, not from the form.
        co_await credentials.saveCredentials(WebDavStorage::kPrimaryId, user, password);
        co_await credentials.writePlain(WebDavStorage::kPrimaryUrlKey, host);
        co_await RemoteTierSettings::saveKind(credentials, RemoteTierKind::WebDav);
        // Reads back what was stored, exactly as the backup engine will, and
        // asks the server for its folder.
        WebDavStorage storage(http, host, std::chrono::seconds(10));
        co_await storage.connectPrimary(credentials);
        co_await storage.verify();
        // Reached only when the server check has passed; after an exception it stays false, and
        // plainHttpWarning() keeps warning.
        digest = !storage.usesBasicAuth();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    // Records the address that was tested, not the field, which may have been edited meanwhile;
    // plainHttpWarning() compares the two.
    _testedHost = host;
    _testedDigest = failure.isEmpty() && digest;
    _verifying = false;
    _remoteTier = ui::RemoteTier::WebDavRemote;
    Q_EMIT changed();
    if (failure.isEmpty()) {
        Q_EMIT snackBarRequested(webDavSavedMessage(), 4000, int(SnackKind::Success));
    } else {
        Q_EMIT snackBarRequested(QStringLiteral("WebDAV connection failed: ") + failure, 4000,
                                 int(SnackKind::Error));
    }
}

// Goes through three gates: required fields, then the form's own rules, then storing and the live
// test. The first two end early and leave the store untouched. As in the WebDAV test, each exit
// with the screen alive resets the busy flag.
QCoro::Task<void> SettingsViewState::_saveAndTestS3() {
    QPointer<SettingsViewState> self(this);
    _s3Verifying = true;
    Q_EMIT changed();
    const RemoteTierSettings settings = s3FormSettings();
    const QString keyId = _s3KeyId.trimmed();
    const QString secret = _s3Secret.trimmed();
    if (settings.endpoint.isEmpty() || settings.bucket.isEmpty() || keyId.isEmpty() ||
        secret.isEmpty()) {
        _s3Verifying = false;
        Q_EMIT changed();
        Q_EMIT snackBarRequested(QStringLiteral("Endpoint URL, Bucket, Access Key ID, and Secret "
                                                "Access Key are all required."),
                                 4000, int(SnackKind::Plain));
        co_return;
    }
    QString problem = settings.s3Problem();
    // The keys are checked only once the other settings pass, so the user gets one problem at a
    // time.
    if (problem.isEmpty()) {
        problem = RemoteTierSettings::keysProblem({keyId, secret});
    }
    if (!problem.isEmpty()) {
        // Nothing is stored from a form that cannot be used.
        _s3Verifying = false;
        Q_EMIT changed();
        Q_EMIT snackBarRequested(QStringLiteral("S3 settings not saved: ") + problem, 4000,
                                 int(SnackKind::Error));
        co_return;
    }
    QString failure;
    bool saved = false;
    // The store and the test outlive this screen, which may go while the
    // server is asked: no member is touched between the steps.
    SecureCredentialManager& credentials = _credentials;
    // Copied for the same reason as the transfer counter: the callable must survive the screen
    // while its task is suspended.
    const S3Test test = _s3Test;
    try {
        co_await settings.save(credentials);
        // Stored under the endpoint's origin, the same value _loadSettings() uses to find the keys
        // again.
        co_await RemoteTierSettings::saveS3Keys(credentials, settings.endpointOrigin(),
                                                {keyId, secret});
        // Separates a failed write from a failed test. Once set, a server error still leaves the
        // settings stored, and the fields below must show them.
        saved = true;
        if (!test) {
            throw AppError(QStringLiteral("No S3 check is available"));
        }
        co_await test(settings, keyId, secret);
    } catch (const std::exception& e) {
        // The error text ends up in a snack bar, so both keys are masked before it leaves this
        // block.
        failure = withoutKeys(QString::fromUtf8(e.what()), keyId, secret);
    }
    if (!self) {
        co_return;
    }
    // When storing failed, the fields keep what the user typed, ready for another try. Otherwise
    // they take the normalised values, so the form agrees with what the next load will read.
    if (saved) {
        // As stored.
        _s3Endpoint = settings.endpoint;
        _s3Region = settings.region;
        _s3Bucket = settings.bucket;
        _s3Prefix = settings.prefix;
        _remoteTier = ui::RemoteTier::S3Remote;
    }
    _s3Verifying = false;
    Q_EMIT changed();
    if (failure.isEmpty()) {
        Q_EMIT snackBarRequested(s3SavedMessage(), 4000, int(SnackKind::Success));
    } else {
        Q_EMIT snackBarRequested(QStringLiteral("S3 connection failed: ") + failure, 4000,
                                 int(SnackKind::Error));
    }
}

void SettingsViewState::minimizeToTray() {
    // The tray service is optional; without one the request is ignored and the window stays as it
    // is.
    if (_tray) {
        _tray->hideToTray();
    }
}

void SettingsViewState::openWebsite() {
    if (_ui.openUrl) {
        _ui.openUrl(QUrl(website()));
    }
}

// Leaves the choice of starting folder to the helper of the download location screen, so both
// screens open their folder dialog by the same rule.
QUrl SettingsViewState::folderUrl() const {
    return DownloadLocationViewState::folderDialogStart(folderPath());
}

} // namespace stowline
