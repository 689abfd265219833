// Must not build: the HTTP layer cannot see the catalogue above it.
#include "catalogue/zoom_records.h"

int layerProbeAgainst() {
    return 0;
}
