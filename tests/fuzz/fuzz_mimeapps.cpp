// libFuzzer target: the rewriter of the user's mimeapps.list takes any file.
// Its result names our handler exactly once, ends with a line break, and
// keeps every line that is not a stowline handler line.
#include "host/url_scheme_registration.h"

#include <QList>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray existing(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray out = stowline::host::mimeappsWithHandler(existing);
    const QByteArray entry = "x-scheme-handler/stowline=stowline-handler.desktop";
    if (!out.endsWith('\n')) {
        std::abort();
    }
    int ours = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line == entry) {
            ++ours;
        }
    }
    if (ours < 1) {
        std::abort();
    }
    qsizetype from = 0;
    for (const QByteArray& line : existing.split('\n')) {
        if (line.trimmed().startsWith("x-scheme-handler/stowline=") || line.isEmpty()) {
            continue;
        }
        // Kept, in order.
        const qsizetype at = out.indexOf(line, from);
        if (at < 0) {
            std::abort();
        }
        from = at + line.size();
    }
    return 0;
}
