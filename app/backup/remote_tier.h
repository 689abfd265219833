#pragma once

#include "backup/remote_tier_settings.h"
#include "backup/s3_storage.h"
#include "backup/storage_destination.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace stowline {

class Clock;
class SecureCredentialManager;
class WebDavStorage;

// The S3 destination of these settings with these keys.
S3Destination s3DestinationOf(const RemoteTierSettings& settings, const S3Keys& keys);

// What this run uses instead of the stored settings (the command line's
// --remote, --mirror and --to), with the keys it was given.
struct RemoteTierOverride {
    RemoteTierSettings settings;
    std::optional<S3Keys> keys; // none: the secure store's, under the endpoint's origin
};

// The remote tier as chosen now: the stored settings (read again each time)
// or this run's override. It gives the second tier (WebDAV or a bucket, for a
// file that does not fit in the archive folder) and, when a bucket keeps
// off-site copies, the mirror's target.
class RemoteTier final : public FallbackStorage {
public:
    RemoteTier(Clock& clock, SecureCredentialManager& credentials, WebDavStorage& webDav,
               std::chrono::milliseconds timeout);
    ~RemoteTier() override;

    void setOverride(std::optional<RemoteTierOverride> override) {
        _override = std::move(override);
    }

    // The settings that apply now.
    QCoro::Task<RemoteTierSettings> settings();
    // The S3 destination that applies now, with its keys; throws, with a
    // message for the user, when S3 is not chosen, not complete, or its keys
    // are missing.
    QCoro::Task<S3Destination> s3Destination();
    // The mirror's target when a bucket keeps off-site copies now; null
    // otherwise. The same destination keeps its target (and connections).
    QCoro::Task<std::shared_ptr<RemoteCopyTarget>> mirrorTarget();

    // The second tier of the kind chosen now (a bucket in either use).
    QCoro::Task<void> connectPrimary(SecureCredentialManager& credentials) override;
    QCoro::Task<std::unique_ptr<StorageWriter>> openWriter(QString path,
                                                           qint64 startOffset) override;

    S3Storage& s3() { return *_s3; }

private:
    Clock& _clock;
    SecureCredentialManager& _credentials;
    WebDavStorage& _webDav;
    std::unique_ptr<S3Storage> _s3;
    FallbackStorage* _current = nullptr;
    std::optional<RemoteTierOverride> _override;
    std::shared_ptr<S3CopyTarget> _mirrorTarget;
};

} // namespace stowline
