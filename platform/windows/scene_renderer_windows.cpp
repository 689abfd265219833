/*
 * Answers that a GPU device is present, whatever the argument.
 */
#include "platform/scene_renderer.h"

namespace stowline::platform {

bool gpuDevicePresent(const QString&) {
    return true;
}

} // namespace stowline::platform
