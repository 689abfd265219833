/*
 * Hands the code under test three folder paths fixed at construction; the overrides return them as
 * given and neither create nor check the folders, so the test decides where files go.
 */
#pragma once

#include "platform/platform_folders.h"

#include <QString>

namespace stowline::test {

// Platform folders that are what the test says.
class FixedFolders : public platform::PlatformFolders {
public:
    FixedFolders(QString data, QString temp, QString archive)
        : _data(std::move(data))
        , _temp(std::move(temp))
        , _archive(std::move(archive)) {}
    QString dataFolder() const override { return _data; }
    QString tempFolder() const override { return _temp; }
    QString defaultArchiveFolder() const override { return _archive; }

private:
    QString _data, _temp, _archive;
};

} // namespace stowline::test
