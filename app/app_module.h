#pragma once

#include <QtGlobal>

namespace stowline::engine {
struct EngineContext;
}

#if defined(STOWLINE_APP_LIBRARY)
#define STOWLINE_APP_EXPORT Q_DECL_EXPORT
#else
#define STOWLINE_APP_EXPORT Q_DECL_IMPORT
#endif

// The app module's entry point, looked up by name by the host after it loads
// the "app" library. It returns at once; the app then lives on the host's
// event loop until the process ends. Returns 0 on success.
extern "C" STOWLINE_APP_EXPORT int stowline_app_main(stowline::engine::EngineContext* context);

inline constexpr char kStowlineAppEntry[] = "stowline_app_main";

// Ends the app: its screens, services and database go, while the host's
// window and messenger still exist. The host calls it before it tears those
// down; the app also runs it when the event loop ends. Safe to call twice.
extern "C" STOWLINE_APP_EXPORT void stowline_app_shutdown();

inline constexpr char kStowlineAppShutdown[] = "stowline_app_shutdown";
