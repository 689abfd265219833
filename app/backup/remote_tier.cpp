/*
 * Decides from the settings in force which storage serves as the remote tier and forwards to it.
 * connectPrimary() must succeed before openWriter(), because it sets _current, the storage that
 * openWriter() uses. s3Destination() joins settings and keys for both the S3 storage and the
 * mirror target. Settings are loaded anew on each call unless an override is set, but a change of
 * kind reaches _current only at the next connectPrimary().
 */
#include "backup/remote_tier.h"

#include "backup/webdav_storage.h"
#include "base/app_error.h"

namespace stowline {

S3Destination s3DestinationOf(const RemoteTierSettings& settings, const S3Keys& keys) {
    // Normalising here lets callers pass settings as typed: a prefix "backup/" becomes "backup".
    const RemoteTierSettings s = settings.normalised();
    S3Destination destination;
    destination.location.endpoint = QUrl(s.endpoint);
    destination.location.region = s.region;
    destination.location.bucket = s.bucket;
    destination.location.prefix = s.prefix;
    destination.location.pathStyle = s.addressing == S3Addressing::PathStyle;
    destination.credentials = {keys.accessKeyId, keys.secretAccessKey};
    return destination;
}

RemoteTier::RemoteTier(Clock& clock, SecureCredentialManager& credentials, WebDavStorage& webDav,
                       std::chrono::milliseconds timeout)
    : FallbackStorage(timeout)
    , _clock(clock)
    , _credentials(credentials)
    , _webDav(webDav) {
    // The storage gets a callback instead of a fixed destination, so it can ask for the settings
    // and keys of the moment. Capturing this is sound because _s3 is owned by this object.
    _s3 = std::make_unique<S3Storage>(
        clock, [this]() { return s3Destination(); }, timeout);
}

RemoteTier::~RemoteTier() = default;

QCoro::Task<RemoteTierSettings> RemoteTier::settings() {
    if (_override) {
        co_return _override->settings.normalised();
    }
    co_return (co_await RemoteTierSettings::load(_credentials)).normalised();
}

QCoro::Task<S3Destination> RemoteTier::s3Destination() {
    const RemoteTierSettings s = co_await settings();
    // The kind is tested first because s3Problem() finds nothing wrong with settings of another
    // kind.
    if (s.kind != RemoteTierKind::S3) {
        throw AppError(QStringLiteral("No S3 storage is chosen as the remote tier in Settings"));
    }
    if (const QString problem = s.s3Problem(); !problem.isEmpty()) {
        throw AppError(problem);
    }
    // An override without keys falls back to the stored ones. An override with a blank ID or
    // secret does not: it ends in the error below.
    std::optional<S3Keys> keys = _override ? _override->keys : std::nullopt;
    if (!keys) {
        keys = co_await RemoteTierSettings::loadS3Keys(_credentials, s.endpointOrigin());
    }
    if (!keys || keys->accessKeyId.isEmpty() || keys->secretAccessKey.isEmpty()) {
        throw AppError(QStringLiteral("No access key is stored for the S3 storage at %1")
                           .arg(QUrl(s.endpoint).host()));
    }
    co_return s3DestinationOf(s, *keys);
}

// Null means that mirroring is off. Mirroring that is chosen but incomplete throws from
// s3Destination() instead, so the two can be told apart.
QCoro::Task<std::shared_ptr<RemoteCopyTarget>> RemoteTier::mirrorTarget() {
    const RemoteTierSettings s = co_await settings();
    if (s.kind != RemoteTierKind::S3 || s.effectiveUse() != RemoteTierUse::Mirror) {
        co_return std::shared_ptr<RemoteCopyTarget>();
    }
    const S3Destination destination = co_await s3Destination();
    // Every field set by s3DestinationOf() is compared; one left out would let a change to it go
    // on using the old target.
    const auto same = [&destination](const S3Destination& other) {
        return other.location.endpoint == destination.location.endpoint &&
               other.location.region == destination.location.region &&
               other.location.bucket == destination.location.bucket &&
               other.location.prefix == destination.location.prefix &&
               other.location.pathStyle == destination.location.pathStyle &&
               other.credentials.accessKeyId == destination.credentials.accessKeyId &&
               other.credentials.secretAccessKey == destination.credentials.secretAccessKey;
    };
    if (!_mirrorTarget || !same(_mirrorTarget->s3Destination())) {
        // An upload still holding the previous target keeps it alive through its shared_ptr.
        _mirrorTarget = std::make_shared<S3CopyTarget>(_clock, destination);
    }
    co_return _mirrorTarget;
}

QCoro::Task<void> RemoteTier::connectPrimary(SecureCredentialManager& credentials) {
    const RemoteTierSettings s = co_await settings();
    switch (s.kind) {
    case RemoteTierKind::None:
        _current = nullptr;
        throw AppError(QStringLiteral("No remote tier is chosen in Settings"));
    case RemoteTierKind::WebDav:
        _current = nullptr;
        co_await _webDav.connectPrimary(credentials);
        _current = &_webDav;
        co_return;
    case RemoteTierKind::S3:
        // Cleared before the attempt, so a failed connection leaves no earlier tier for
        // openWriter() to write to.
        _current = nullptr;
        co_await _s3->connectPrimary(credentials);
        _current = _s3.get();
        co_return;
    }
}

QCoro::Task<std::unique_ptr<StorageWriter>> RemoteTier::openWriter(QString path,
                                                                   qint64 startOffset) {
    if (!_current) {
        throw AppError(QStringLiteral("No remote tier is connected"));
    }
    co_return co_await _current->openWriter(std::move(path), startOffset);
}

} // namespace stowline
