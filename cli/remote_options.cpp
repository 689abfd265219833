/*
 * Turns the remote options into an S3 destination in two steps. parseRemoteOptions checks the
 * texts alone and hands its reason back through `why`; resolveRemoteRun then lays the request and
 * the environment over the stored settings and reports problems itself through err(). The endpoint
 * has to be settled before the access key is sought, since stored keys are looked up by the
 * endpoint's origin.
 */
#include "remote_options.h"

#include "command_support.h"
#include "console.h"

#include "account/secure_credential_manager.h"
#include "base/app_error.h"

namespace stowline::cli {

namespace {

// An unset variable and one holding only spaces both come back empty, so both count as not given.
QString environment(const char* name) {
    return qEnvironmentVariable(name).trimmed();
}

} // namespace

// An empty text means the option was not given. `why` may be null, and is written only when
// nothing is returned.
std::optional<RemoteRunRequest> parseRemoteOptions(const QString& remote, const QString& to,
                                                   bool mirror, QString* why) {
    const auto fail = [why](const QString& text) {
        if (why) {
            *why = text;
        }
        return std::nullopt;
    };
    if (!to.isEmpty() && !remote.isEmpty()) {
        return fail(QStringLiteral("--to sends the files to S3 instead of the archive folder; it "
                                   "cannot be given with --remote."));
    }
    if (!to.isEmpty() && mirror) {
        return fail(QStringLiteral("--mirror copies the archive folder's files to S3; with --to "
                                   "nothing is kept there to copy. Give one of them."));
    }
    RemoteRunRequest request;
    // The checks above leave at most one of the two texts filled, so nothing given is passed over
    // here.
    const QString given = to.isEmpty() ? remote : to;
    if (!given.isEmpty()) {
        try {
            request.url = parseS3Url(given);
        } catch (const AppError& e) {
            return fail((to.isEmpty() ? QStringLiteral("--remote: ") : QStringLiteral("--to: ")) +
                        e.message());
        }
    }
    // The order decides: --mirror together with --remote is Mirror with the given URL, while
    // --mirror alone is Mirror without a URL and takes the stored bucket later.
    request.mode = !to.isEmpty()       ? RemoteRunMode::Direct
                   : mirror            ? RemoteRunMode::Mirror
                   : !remote.isEmpty() ? RemoteRunMode::Fallback
                                       : RemoteRunMode::AsStored;
    return request;
}

QCoro::Task<std::optional<BackupRemoteRun>>
resolveRemoteRun(SecureCredentialManager& store, RemoteRunRequest request, QString needs) {
    // `request` and `needs` are taken by value so that they survive the suspensions; `store` is a
    // reference and must outlive the task.
    const RemoteTierSettings stored = co_await RemoteTierSettings::load(store);
    BackupRemoteRun run;
    run.mode = request.mode;
    RemoteTierSettings& s = run.destination;
    // Starting from the stored settings keeps every field that nothing below replaces. `stored`
    // itself stays unchanged, because its kind and use are still consulted after `s.kind` is
    // forced to S3.
    s = stored;
    s.kind = RemoteTierKind::S3;
    if (request.url) {
        s.bucket = request.url->bucket;
        // Bucket and prefix are replaced together, so a stored prefix is not joined to a bucket
        // from the command line.
        s.prefix = request.url->prefix;
    } else if (stored.kind != RemoteTierKind::S3) {
        err(QStringLiteral("%1 needs an S3 destination: give --remote s3://bucket/prefix, or "
                           "choose S3 as the remote tier (stowline config set remote-tier s3, "
                           "or the desktop app's Settings).")
                .arg(needs));
        co_return std::nullopt;
    }
    // Direct has no use of its own here and gets Fallback; `run.mode` is what tells the two apart.
    s.use = request.mode == RemoteRunMode::Mirror     ? RemoteTierUse::Mirror
            : request.mode == RemoteRunMode::AsStored ? stored.use
                                                      : RemoteTierUse::Fallback;
    const QString endpoint = environment("STOWLINE_S3_ENDPOINT");
    if (!endpoint.isEmpty()) {
        s.endpoint = endpoint;
    }
    const QString region = environment("STOWLINE_S3_REGION");
    if (!region.isEmpty()) {
        s.region = region;
    }
    // Done after the overrides, so values from the environment are normalised and checked just
    // like stored ones.
    s = s.normalised();
    if (s.endpoint.isEmpty()) {
        err(QStringLiteral("No S3 endpoint: set STOWLINE_S3_ENDPOINT, or store one with "
                           "\"stowline config set s3-endpoint URL\"."));
        co_return std::nullopt;
    }
    if (const QString problem = s.s3Problem(); !problem.isEmpty()) {
        err(problem);
        co_return std::nullopt;
    }

    const QString origin = s.endpointOrigin();
    const QString keyId = environment("STOWLINE_S3_ACCESS_KEY_ID");
    const QString secret = environment("STOWLINE_S3_SECRET_ACCESS_KEY");
    // True when exactly one of the two is set. Half a pair is refused rather than completed from
    // the secure store, which could join an ID to another key's secret.
    if (keyId.isEmpty() != secret.isEmpty()) {
        err(QStringLiteral("Set both STOWLINE_S3_ACCESS_KEY_ID and STOWLINE_S3_SECRET_ACCESS_KEY, "
                           "or neither (the secure store's key is used then)."));
        co_return std::nullopt;
    }
    if (!keyId.isEmpty()) {
        run.keys = S3Keys{keyId, secret};
    } else {
        const std::optional<S3Keys> kept = co_await RemoteTierSettings::loadS3Keys(store, origin);
        if (!kept) {
            err(QStringLiteral("No S3 access key for %1: set STOWLINE_S3_ACCESS_KEY_ID and "
                               "STOWLINE_S3_SECRET_ACCESS_KEY, or store one with \"stowline "
                               "config s3-keys --access-key-id ID\" (the secret on standard "
                               "input).")
                    .arg(origin));
            co_return std::nullopt;
        }
        run.keys = *kept;
    }
    // Both sources meet here, so keys from the environment and from the store pass the same check.
    if (const QString problem = RemoteTierSettings::keysProblem(run.keys); !problem.isEmpty()) {
        err(problem);
        co_return std::nullopt;
    }
    co_return run;
}

} // namespace stowline::cli
