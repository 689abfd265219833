#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace stowline {
class Clock;
}

namespace stowline::cli {

// Where the command line's lines go. Standard output carries what a command
// reports (information, results, the summary), standard error its errors
// and warnings, each starting with "stowline: ". --quiet keeps only the
// results and the errors; --log FILE appends every line (machine output
// aside) to a file with the time it was said.
namespace Console {

// Reports of progress and per-file lines: left out with --quiet.
void info(const QString& text);
// The result a command exists for (a summary, a table, figures): always shown.
void result(const QString& text);
// An error or a warning, on standard error as "stowline: <text>".
void error(const QString& text);
// Machine output (JSON): standard output only, never in the log.
void data(const QString& text);
// A line for the log only (a message already shown some other way).
void logOnly(const QString& text);

void setQuiet(bool quiet);
bool quiet();

// Opens `path` to append the log to. The file is made for its owner alone
// (0600) when it is new; an existing one must be a regular file of this user.
// The last component is never followed as a link, and a FIFO is never waited
// on. Lines carry their local time with its offset, read on `clock`.
// Returns why it could not be opened.
std::optional<QString> openLog(const QString& path, const Clock& clock);
void closeLog();

// `text` with control characters and characters that reorder text escaped
// (\n, \t, \xNN, \u202e): a name from a shared folder or from Zoom cannot
// move the terminal's cursor or make a line read otherwise than it is.
QString printable(const QString& text);

// A time for people and programs alike: ISO 8601, local, with its offset
// ("2025-03-01T09:30:00+01:00"); empty when unknown.
QString isoWithZone(const QDateTime& time);

} // namespace Console
} // namespace stowline::cli
