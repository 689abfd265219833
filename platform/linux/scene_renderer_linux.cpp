/*
 * Tells from device nodes whether a graphics device is present, trying the DRM nodes first and
 * NVIDIA's control device last.
 */
#include "platform/scene_renderer.h"

#include <QDir>
#include <QFileInfo>

namespace stowline::platform {

bool gpuDevicePresent(const QString& devRoot) {
    const QDir dri(devRoot + QStringLiteral("/dri"));
    // Device nodes are not regular files, so QDir lists them only with the System filter.
    if (!dri.entryList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                       QDir::System | QDir::Files | QDir::NoDotAndDotDot)
             .isEmpty()) {
        return true;
    }
    return QFileInfo::exists(devRoot + QStringLiteral("/nvidiactl"));
}

} // namespace stowline::platform
