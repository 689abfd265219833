#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace stowline {

// What the screens ask of the desktop. The app fills it with the real
// services; tests record the calls.
struct UiServices {
    std::function<void(const QString& text)> copyToClipboard;
    // Opens a web address in the default browser; the result is not examined.
    std::function<void(const QUrl& url)> openUrl;
    // Shows a folder (or a file inside its folder) in the file manager;
    // false when no file manager could be asked to.
    std::function<bool(const QString& path)> revealInFileManager;
};

// The kinds the screens tell apart, by name in C++ and QML alike (the QML
// module names this namespace "Ui": `Ui.Success`, `Ui.Failed`).
namespace ui {
Q_NAMESPACE

// How a snack bar looks.
enum class SnackKind { Plain = 0, Success = 1, Error = 2 };
Q_ENUM_NS(SnackKind)

// The tabs of the legal and help dialog, in tab order.
enum class LegalTab { Documentation = 0, Privacy = 1, Terms = 2, Support = 3 };
Q_ENUM_NS(LegalTab)

// What a card of the Downloads tab shows a row as.
enum class CardKind { Running = 0, Completed = 1, Failed = 2, Paused = 3 };
Q_ENUM_NS(CardKind)

// How much of a meeting counts as archived.
enum class ArchiveState { NotArchived = 0, PartlyArchived = 1, Archived = 2 };
Q_ENUM_NS(ArchiveState)

// Which meetings the audit's list shows, in the filter row's order.
enum class AuditFilter { All = 0, Eligible = 1, Retained = 2 };
Q_ENUM_NS(AuditFilter)

// The user's answer to the quit question.
enum class QuitAnswer { Dismissed = -1, KeepRunning = 0, Quit = 1 };
Q_ENUM_NS(QuitAnswer)

// The remote tier the Settings tab offers, in its list's order.
enum class RemoteTier { NoRemote = 0, WebDavRemote = 1, S3Remote = 2 };
Q_ENUM_NS(RemoteTier)

// What an S3 tier is for: when the local disk is full, or a copy of every file.
enum class RemoteUse { FallbackUse = 0, MirrorUse = 1 };
Q_ENUM_NS(RemoteUse)

// How an S3 bucket is named in requests: in the path, or in the host name.
enum class BucketAddressing { PathStyle = 0, VirtualHosted = 1 };
Q_ENUM_NS(BucketAddressing)

} // namespace ui

using ui::ArchiveState;
using ui::AuditFilter;
using ui::CardKind;
using ui::LegalTab;
using ui::QuitAnswer;
using ui::SnackKind;

} // namespace stowline
