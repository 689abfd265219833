#pragma once

#include <QProcess>
#include <QStringList>

#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace stowline::test {

// A second local account, for what another user of the machine can do to
// a folder both may write to. Made with useradd (no home, no login) the first
// time; only root can, so tests skip without it.
struct OtherUser {
    uid_t uid;
    gid_t gid;
};

inline std::optional<OtherUser> otherLocalUser() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    static const char* const kName = "stowline-peer";
    if (::getpwnam(kName) == nullptr) {
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                           QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                           QString::fromLatin1(kName)});
    }
    const passwd* entry = ::getpwnam(kName);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

} // namespace stowline::test
