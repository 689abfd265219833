#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>

#include <deque>
#include <utility>

namespace stowline::cli {

// The speed of a transfer as people read it: bytes received over the last
// few seconds, not since the start (a stall shows at once, a burst fades).
// Fed the bytes received so far, never the bytes a resume found on disk.
class RateMeter {
public:
    static constexpr qint64 kWindowMs = 5000;

    // Nothing received at `nowMs`.
    void start(qint64 nowMs) {
        _samples.clear();
        _samples.emplace_back(nowMs, 0);
    }
    // `received`: every byte received since start(), at `nowMs`.
    void add(qint64 nowMs, qint64 received) {
        if (_samples.empty()) {
            start(nowMs);
        }
        _samples.emplace_back(nowMs, received);
        // The oldest sample kept is the last one at or before the window's start.
        while (_samples.size() > 2 && nowMs - _samples[1].first >= kWindowMs) {
            _samples.pop_front();
        }
    }
    // Bytes per second over the window; 0 before any time has passed.
    double bytesPerSecond() const {
        if (_samples.size() < 2) {
            return 0;
        }
        const auto& [firstMs, firstBytes] = _samples.front();
        const auto& [lastMs, lastBytes] = _samples.back();
        if (lastMs <= firstMs) {
            return 0;
        }
        return double(std::max<qint64>(0, lastBytes - firstBytes)) * 1000.0 /
               double(lastMs - firstMs);
    }

private:
    std::deque<std::pair<qint64, qint64>> _samples;
};

// How many rows of a terminal `width` columns wide lines of these lengths
// take: a line as long as the terminal or longer wraps (a terminal made
// narrower wraps what was drawn before).
inline int terminalRows(const QList<int>& lengths, int width) {
    int rows = 0;
    for (const int length : lengths) {
        rows += width > 0 ? std::max(1, (length + width - 1) / width) : 1;
    }
    return rows;
}

} // namespace stowline::cli
