#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace stowline {

// What the folder chooser asks of C++: a new folder in the folder shown, and
// a folder's path as the user reads it. The chooser itself walks folders and
// answers with the folder shown, empty or not.
class FolderChooserState : public QObject {
    Q_OBJECT
    // Why the last new folder could not be made; empty when it was.
    Q_PROPERTY(QString error READ error NOTIFY changed)
public:
    using QObject::QObject;

    QString error() const { return _error; }

    // Makes `name` in `inside` and returns the new folder, or an empty URL
    // with `error` saying why not.
    Q_INVOKABLE QUrl makeFolder(const QUrl& inside, const QString& name);
    Q_INVOKABLE QString displayPath(const QUrl& folder) const;
    Q_INVOKABLE void clearError();

Q_SIGNALS:
    void changed();

private:
    QString _error;
};

// Why `name` cannot name a new folder (empty, "." or "..", a separator or a
// control character in it, longer than a file system takes), or nothing.
std::optional<QString> newFolderNameProblem(const QString& name);

} // namespace stowline
