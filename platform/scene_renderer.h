#pragma once

#include <QString>

namespace stowline::platform {

// How the window's scene is drawn.
enum class SceneRenderer {
    // Qt's own choice: the graphics card through OpenGL, Direct3D or Vulkan
    // (and any QT_QUICK_BACKEND / QSG_RHI_BACKEND the user set).
    Accelerated,
    // Qt Quick's software renderer: painted by the processor, and only what
    // changed is painted again.
    Software,
};

struct SceneRendererChoice {
    SceneRenderer renderer = SceneRenderer::Accelerated;
    QString reason; // for the log: why this renderer
};

// What the choice depends on, read from the process and the machine.
struct SceneRendererInputs {
    QString stowlineRenderer;      // STOWLINE_RENDERER: "software", "gpu" or empty
    bool qtBackendSet = false;     // QT_QUICK_BACKEND or QSG_RHI_BACKEND is set
    bool softwareGlForced = false; // LIBGL_ALWAYS_SOFTWARE asks Mesa for its rasterizer
    bool gpuDevicePresent = true;
};

// Without a graphics device, OpenGL on Linux is Mesa's software rasterizer,
// which redraws the whole window for every frame (a list that scrolls while
// rows progress drops frames) and loads LLVM before the first one. Qt Quick's
// software renderer is then the faster of the two by far. So: the user's
// STOWLINE_RENDERER first; then Qt's own variables, left alone; then the
// software renderer where OpenGL could only be drawn in software; else Qt's
// choice.
SceneRendererChoice chooseSceneRenderer(const SceneRendererInputs& inputs);

// Whether the machine shows a graphics device to this process. Linux: a DRM
// node (dri/card*, dri/renderD*) or NVIDIA's control device under `devRoot`.
// Windows: always (Direct3D draws with WARP where there is no card).
bool gpuDevicePresent(const QString& devRoot = QStringLiteral("/dev"));

// The inputs of this process and machine.
SceneRendererInputs currentSceneRendererInputs();

} // namespace stowline::platform
