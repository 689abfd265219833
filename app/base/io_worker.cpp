/*
 * Builds the four-thread pool on first use and never deletes it, so exit runs no pool destructor.
 */
#include "io_worker.h"

namespace stowline {

QThreadPool& ioThreadPool() {
    static QThreadPool* pool = []() {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

} // namespace stowline
