#pragma once

// The S3 destination a run of `backup` or `verify` is given: by its options
// (--remote, --mirror, --to) or by the stored settings, with the endpoint,
// region and access key from the environment or the settings and the secure
// store.
#include "backup/remote_tier_settings.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace stowline {
class SecureCredentialManager;
}

namespace stowline::cli {

// How a backup run uses the remote tier.
enum class RemoteRunMode {
    AsStored, // no remote option: the remote tier as the settings choose it
    Fallback, // --remote: files that do not fit on the local disk go to the S3 destination
    Mirror,   // --mirror: every completed file is also uploaded to the S3 destination
    Direct,   // --to: files go to the S3 destination instead of the archive folder
};

// The remote options as given, checked for their form (check()).
struct RemoteRunRequest {
    RemoteRunMode mode = RemoteRunMode::AsStored;
    std::optional<S3Url> url; // --remote or --to; nothing: the stored bucket and prefix
};

// What a backup run is told about the remote tier: the mode and, for the S3
// modes, the destination (kind S3, use Fallback or Mirror) and its access key.
struct BackupRemoteRun {
    RemoteRunMode mode = RemoteRunMode::AsStored;
    RemoteTierSettings destination;
    S3Keys keys;
};

// The options' text into a request; the reason (for Exit::badUse) when they
// cannot be used, alone or together.
std::optional<RemoteRunRequest> parseRemoteOptions(const QString& remote, const QString& to,
                                                   bool mirror, QString* why);

// The S3 destination of a request: the bucket and prefix given, else the
// stored ones (S3 must be the chosen remote tier then); the endpoint and
// region from STOWLINE_S3_ENDPOINT and STOWLINE_S3_REGION, else the stored
// ones; the access key from STOWLINE_S3_ACCESS_KEY_ID and
// STOWLINE_S3_SECRET_ACCESS_KEY, else the secure store's for the endpoint's
// origin. Says what is missing or wrong on standard error and gives nothing.
// `needs` names the option the destination is for ("--mirror").
QCoro::Task<std::optional<BackupRemoteRun>>
resolveRemoteRun(SecureCredentialManager& store, RemoteRunRequest request, QString needs);

} // namespace stowline::cli
