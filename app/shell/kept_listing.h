#pragma once

#include "catalogue/zoom_api_layer.h"
#include "catalogue/zoom_records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>

#include <optional>

namespace stowline {

class AppDatabase;

// The last complete recordings listing, kept in the database between runs
// (one page in Zoom's own JSON shape, read back by the page reader), for the
// app's Recordings screen and the command line alike. Bodies are written and
// read on the I/O thread.
namespace KeptListings {

// The kept listing, if any; nothing when it cannot be read (said in the log).
QCoro::Task<std::optional<ZoomApiLayer::KeptListing>> read(AppDatabase& database);

// Keeps `meetings` as listed from `takenAt` (when the listing began) in place
// of the kept one; `generation`: AppDatabase::listingGeneration() when the
// listing began (one begun before a sign-out is not kept).
QCoro::Task<void> write(AppDatabase& database, QDateTime takenAt, QList<ZoomMeetingRecord> meetings,
                        quint64 generation);

// A listing brought up to date from the kept one (a full one when `full`,
// when none is kept, or when it is older than ZoomApiLayer allows), then kept.
// `takenAt` is when it began by `now()` of the listing's clock.
QCoro::Task<QList<ZoomMeetingRecord>> listAndKeep(ZoomApiLayer& zoomApi, AppDatabase& database,
                                                  QDateTime takenAt, bool full,
                                                  ZoomApiLayer::ProgressSink onProgress = {});

} // namespace KeptListings

} // namespace stowline
