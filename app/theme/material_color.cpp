#include "theme/material_color.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace stowline::color {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr Mat3 srgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr Mat3 xyzToSrgb{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};
// CAT16: XYZ to the cone-like space where CAM16 adapts, and back.
constexpr Mat3 xyzToCat16{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};
constexpr Mat3 cat16ToXyz{{
    {1.8620678, -1.0112547, 0.14918678},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.0499644},
}};
constexpr Vec3 whitePointD65{95.047, 100.0, 108.883};

constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

Vec3 multiply(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double signum(double x) {
    return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0);
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

double labF(double t) {
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double labInvF(double ft) {
    const double ft3 = ft * ft * ft;
    return ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa;
}

Argb argbFromComponents(int r, int g, int b) {
    return 0xFF000000u | (Argb(r & 0xFF) << 16) | (Argb(g & 0xFF) << 8) | Argb(b & 0xFF);
}

Argb argbFromLinear(const Vec3& linear) {
    return argbFromComponents(delinearized(linear[0]), delinearized(linear[1]),
                              delinearized(linear[2]));
}

} // namespace

double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double linearized(int component8bit) {
    const double normalized = component8bit / 255.0;
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double linear0to100) {
    const double normalized = linear0to100 / 100.0;
    const double value = normalized <= 0.0031308 ? normalized * 12.92
                                                 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    if (!(value > 0.0)) { // also NaN
        return 0;
    }
    return std::clamp(int(std::lround(std::min(value, 1.0) * 255.0)), 0, 255);
}

std::array<double, 3> xyzFromArgb(Argb argb) {
    const Vec3 linear{linearized(int((argb >> 16) & 0xFF)), linearized(int((argb >> 8) & 0xFF)),
                      linearized(int(argb & 0xFF))};
    return multiply(srgbToXyz, linear);
}

Argb argbFromXyz(const std::array<double, 3>& xyz) {
    return argbFromLinear(multiply(xyzToSrgb, xyz));
}

double lstarFromY(double y) {
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar) {
    return 100.0 * labInvF((lstar + 16.0) / 116.0);
}

double lstarFromArgb(Argb argb) {
    return lstarFromY(xyzFromArgb(argb)[1]);
}

Argb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(std::clamp(lstar, 0.0, 100.0)));
    return argbFromComponents(component, component, component);
}

ViewingConditions ViewingConditions::make(const std::array<double, 3>& whitePoint,
                                          double adaptingLuminance, double backgroundLstar,
                                          double surround, bool discountingIlluminant) {
    ViewingConditions vc;
    const Vec3 rgbW = multiply(xyzToCat16, whitePoint);
    const double f = 0.8 + surround / 10.0;
    vc.c = f >= 0.9 ? std::lerp(0.59, 0.69, (f - 0.9) * 10.0)
                    : std::lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = discountingIlluminant
                   ? 1.0
                   : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    vc.nc = f;
    for (int i = 0; i < 3; ++i) {
        vc.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
    }
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);
    vc.n = yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(vc.fl * vc.rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
    return vc;
}

const ViewingConditions& ViewingConditions::standard() {
    static const ViewingConditions vc =
        make(whitePointD65, 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return vc;
}

Cam16 Cam16::fromXyz(const std::array<double, 3>& xyz, const ViewingConditions& vc) {
    const Vec3 cone = multiply(xyzToCat16, xyz);
    Vec3 adapted{};
    for (int i = 0; i < 3; ++i) {
        const double d = vc.rgbD[i] * cone[i];
        const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
        adapted[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const auto [rA, gA, bA] = adapted;
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(radians(huePrime) + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    Cam16 cam;
    cam.hue = hue;
    cam.j = j;
    cam.chroma = alpha * std::sqrt(j / 100.0);
    cam.q = 4.0 / vc.c * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    cam.m = cam.chroma * vc.flRoot;
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    return cam;
}

Cam16 Cam16::fromArgb(Argb argb) {
    return fromXyz(xyzFromArgb(argb));
}

std::array<double, 3> Cam16::xyzFromJch(double j, double chroma, double hue,
                                        const ViewingConditions& vc) {
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = radians(hue);
    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                       (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                       (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 cone{};
    for (int i = 0; i < 3; ++i) {
        const double base =
            std::max(0.0, 27.13 * std::abs(adapted[i]) / (400.0 - std::abs(adapted[i])));
        cone[i] = signum(adapted[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    return multiply(cat16ToXyz, cone);
}

namespace {

// Linear sRGB (0..100) of CAM16 (j, chroma, hue), or nothing where the numbers
// leave the model's range.
std::optional<Vec3> linearFromJch(double j, double chroma, double hue) {
    const Vec3 xyz = Cam16::xyzFromJch(j, chroma, hue);
    const Vec3 linear = multiply(xyzToSrgb, xyz);
    for (double v : linear) {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
    }
    return linear;
}

bool inGamut(const Vec3& linear) {
    // The two matrices invert each other only to their printed digits.
    constexpr double tolerance = 1e-3;
    return std::ranges::all_of(linear,
                               [](double v) { return v >= -tolerance && v <= 100.0 + tolerance; });
}

double luminance(const Vec3& linear) {
    return srgbToXyz[1][0] * linear[0] + srgbToXyz[1][1] * linear[1] + srgbToXyz[1][2] * linear[2];
}

// The colour of the given hue and chroma whose luminance is y, found by
// bisecting on CAM16 lightness J from a bracket around the grey's J.
std::optional<Vec3> linearWithLuminance(double hue, double chroma, double y) {
    const auto below = [&](double j) -> std::optional<bool> {
        const auto linear = linearFromJch(j, chroma, hue);
        if (!linear) {
            return std::nullopt;
        }
        return luminance(*linear) < y;
    };
    double guess = std::max(1.0, 11.0 * std::sqrt(y));
    const auto startBelow = below(guess);
    if (!startBelow) {
        return std::nullopt;
    }
    double low = guess;
    double high = guess;
    // Widen the bracket away from the guess until the luminance crosses y.
    for (int i = 0; i < 40; ++i) {
        if (*startBelow) {
            high *= 1.5;
            const auto b = below(high);
            if (!b) {
                return std::nullopt;
            }
            if (!*b) {
                break;
            }
            low = high;
        } else {
            low /= 1.5;
            const auto b = below(low);
            if (!b) {
                return std::nullopt;
            }
            if (*b) {
                break;
            }
            high = low;
        }
        if (i == 39) {
            return std::nullopt;
        }
    }
    for (int i = 0; i < 64 && high - low > 1e-12 * high; ++i) {
        const double mid = (low + high) / 2.0;
        const auto b = below(mid);
        if (!b) {
            return std::nullopt;
        }
        (*b ? low : high) = mid;
    }
    return linearFromJch((low + high) / 2.0, chroma, hue);
}

std::optional<Vec3> inGamutColor(double hue, double chroma, double y) {
    auto linear = linearWithLuminance(hue, chroma, y);
    if (linear && inGamut(*linear)) {
        return linear;
    }
    return std::nullopt;
}

// Where no colour of this hue has this luminance (near white and black, where
// CAM16's greys themselves have some chroma), the colour on sRGB's edge at this
// luminance that comes nearest to the asked hue and chroma in CAM16's a-b plane.
Argb closestOnGamutBoundary(double hue, double chroma, double y) {
    constexpr int steps = 256;
    const Vec3& weights = srgbToXyz[1];
    const double targetA = chroma * std::cos(radians(hue));
    const double targetB = chroma * std::sin(radians(hue));
    std::optional<Vec3> best;
    double bestDistance = 0;
    for (int pinned = 0; pinned < 3; ++pinned) {
        for (const double pinnedValue : {0.0, 100.0}) {
            for (int free = 0; free < 3; ++free) {
                if (free == pinned) {
                    continue;
                }
                const int solved = 3 - pinned - free;
                for (int i = 0; i <= steps; ++i) {
                    Vec3 linear{};
                    linear[pinned] = pinnedValue;
                    linear[free] = 100.0 * i / steps;
                    linear[solved] =
                        (y - weights[pinned] * linear[pinned] - weights[free] * linear[free]) /
                        weights[solved];
                    if (linear[solved] < 0.0 || linear[solved] > 100.0) {
                        continue;
                    }
                    const Cam16 cam = Cam16::fromXyz(multiply(srgbToXyz, linear));
                    const double da = cam.chroma * std::cos(radians(cam.hue)) - targetA;
                    const double db = cam.chroma * std::sin(radians(cam.hue)) - targetB;
                    const double distance = da * da + db * db;
                    if (!best || distance < bestDistance) {
                        best = linear;
                        bestDistance = distance;
                    }
                }
            }
        }
    }
    return best ? argbFromLinear(*best) : argbFromLstar(lstarFromY(y));
}

} // namespace

Argb solveHct(double hue, double chroma, double tone) {
    if (!std::isfinite(hue) || !std::isfinite(chroma) || !std::isfinite(tone)) {
        return argbFromLstar(std::isfinite(tone) ? tone : 0.0);
    }
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) {
        return argbFromLstar(tone);
    }
    hue = sanitizeDegrees(hue);
    const double y = yFromLstar(tone);
    if (const auto exact = inGamutColor(hue, chroma, y)) {
        return argbFromLinear(*exact);
    }
    // Bisect between an in-gamut chroma and one outside it.
    const auto boundary = [&](double inside, Vec3 insideColor, double outside) {
        while (std::abs(outside - inside) > 1e-4) {
            const double mid = (inside + outside) / 2.0;
            if (auto linear = inGamutColor(hue, mid, y)) {
                inside = mid;
                insideColor = *linear;
            } else {
                outside = mid;
            }
        }
        return argbFromLinear(insideColor);
    };
    // Mostly sRGB holds less chroma than asked: the most that it holds at this
    // hue and tone.
    const double step = std::max(chroma / 64.0, 0.05);
    for (double c = chroma - step; c > 0.0; c -= step) {
        if (auto linear = inGamutColor(hue, c, y)) {
            return boundary(c, *linear, c + step);
        }
    }
    // Near white and black, CAM16's greys have some chroma, so at some hues
    // sRGB holds only more chroma than asked: the least that it holds.
    for (double c = chroma + 0.25; c <= chroma + 30.0; c += 0.25) {
        if (auto linear = inGamutColor(hue, c, y)) {
            return boundary(c, *linear, c - 0.25);
        }
    }
    return closestOnGamutBoundary(hue, chroma, y);
}

Hct::Hct(Argb argb)
    : _argb(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    _hue = cam.hue;
    _chroma = cam.chroma;
    _tone = lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveHct(hue, chroma, tone));
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

TonalPalette TonalPalette::fromArgb(Argb argb) {
    const Hct hct = Hct::fromArgb(argb);
    return {hct.hue(), hct.chroma()};
}

} // namespace stowline::color
