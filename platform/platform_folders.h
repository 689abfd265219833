#pragma once

#include <QString>

namespace stowline::platform {

// The per-user folders the app keeps its files in.
class PlatformFolders {
public:
    virtual ~PlatformFolders() = default;
    // Where the database and the secure store live (Linux: the XDG data folder
    // + "/stowline"; Windows: the user's Documents folder).
    virtual QString dataFolder() const = 0;
    virtual QString tempFolder() const = 0;
    // The archive folder used until the user chooses one.
    virtual QString defaultArchiveFolder() const = 0;
};

// The implementation for this OS.
PlatformFolders& systemFolders();

} // namespace stowline::platform
