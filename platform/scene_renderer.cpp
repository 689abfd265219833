/*
 * Chooses between the accelerated and the software renderer. One function gathers the environment
 * and device facts, and the other decides from those facts alone, so the same inputs give the same
 * choice. The rules run from the most explicit wish to the hardware check, and the first match
 * wins.
 */
#include "platform/scene_renderer.h"

#include <QtGlobal>

namespace stowline::platform {

namespace {
bool truthy(const QByteArray& value) {
    // " Off " becomes "off" and counts as not set, while "1" or "yes" counts as set.
    const QByteArray v = value.trimmed().toLower();
    return !v.isEmpty() && v != "0" && v != "false" && v != "no" && v != "off";
}
} // namespace

SceneRendererChoice chooseSceneRenderer(const SceneRendererInputs& inputs) {
    const QString asked = inputs.stowlineRenderer.trimmed().toLower();
    if (asked == QLatin1String("software")) {
        return {SceneRenderer::Software, QStringLiteral("STOWLINE_RENDERER=software")};
    }
    if (asked == QLatin1String("gpu")) {
        return {SceneRenderer::Accelerated, QStringLiteral("STOWLINE_RENDERER=gpu")};
    }
    // Reached also when STOWLINE_RENDERER holds an unknown word, which is treated like an empty
    // one. Standing before the LIBGL check, it keeps a backend the user named even if software GL
    // is forced as well.
    if (inputs.qtBackendSet) {
        return {SceneRenderer::Accelerated,
                QStringLiteral("QT_QUICK_BACKEND or QSG_RHI_BACKEND is set")};
    }
    if (inputs.softwareGlForced) {
        return {SceneRenderer::Software, QStringLiteral("LIBGL_ALWAYS_SOFTWARE is set")};
    }
    if (!inputs.gpuDevicePresent) {
        return {SceneRenderer::Software, QStringLiteral("no graphics device")};
    }
    return {SceneRenderer::Accelerated, QStringLiteral("a graphics device")};
}

SceneRendererInputs currentSceneRendererInputs() {
    SceneRendererInputs inputs;
    inputs.stowlineRenderer = qEnvironmentVariable("STOWLINE_RENDERER");
    inputs.qtBackendSet = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
                          !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    inputs.softwareGlForced = truthy(qgetenv("LIBGL_ALWAYS_SOFTWARE"));
    inputs.gpuDevicePresent = gpuDevicePresent();
    return inputs;
}

} // namespace stowline::platform
