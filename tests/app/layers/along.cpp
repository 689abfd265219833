// Builds: the HTTP layer uses the base layer below it.
#include "base/clock.h"
#include "net/http_client.h"

int layerProbeAlong() {
    return 0;
}
