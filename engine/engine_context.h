#pragma once

#include "binary_messenger.h"
#include "native_module_registry.h"

class QObject;

namespace stowline::engine {

// What the host hands to the app module when it starts it: the messenger that
// carries the channels, the native extension modules, and the view (the QML
// engine's root object holder; null when the app runs headless).
struct EngineContext {
    BinaryMessenger* messenger = nullptr;
    NativeModuleRegistry* modules = nullptr;
    QObject* view = nullptr;
};

} // namespace stowline::engine
