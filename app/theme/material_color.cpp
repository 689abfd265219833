/*
 * Converts colours between 8-bit sRGB, XYZ, L* and CAM16, and searches for the sRGB colour that
 * best fits a hue, chroma and tone. The forward path goes from ARGB through linear RGB and XYZ to
 * Cam16::fromXyz(); Cam16::xyzFromJch() and argbFromXyz() lead back. solveHct() runs that return
 * path repeatedly inside two nested bisections, chroma outside and lightness inside, and measures
 * each rendered colour again with the forward path. The CAM16 steps in both directions must use
 * the same ViewingConditions, by default the shared standard() ones.
 */
#include "theme/material_color.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace stowline::color {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Each row sums to the D65 white point divided by 100, so linear (100, 100, 100) gives about
// (95.047, 100, 108.883). The middle row is luminance Y, which lstarFromArgb() relies on.
constexpr Mat3 srgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
// The XYZ to sRGB matrix as IEC 61966-2-1 prints it (four decimals); the
// solver's 8-bit results depend on these exact digits.
constexpr Mat3 xyzToSrgb{{
    {3.2406, -1.5372, -0.4986},
    {-0.9689, 1.8758, 0.0415},
    {0.0557, -0.2040, 1.0570},
}};
// CAT16: XYZ to the cone-like space where CAM16 adapts, and back.
constexpr Mat3 xyzToCat16{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};
// The rounded inverse of xyzToCat16; a change to one needs the matching change to the other.
constexpr Mat3 cat16ToXyz{{
    {1.8620678, -1.0112547, 0.14918678},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.0499644},
}};
constexpr Vec3 whitePointD65{95.047, 100.0, 108.883};

// The point where L* changes from a line to a cube root, and the slope of that line. Their product
// is 8, so both branches of labF() meet at 24/116, about 0.2069.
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

// fmod keeps the sign of its input, so negatives need the extra turn: -30 becomes 330, and 390
// becomes 30.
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

// Values outside the range are clipped to 0 or 255. The upper limit is applied before rounding, so
// even an infinite input never reaches the integer conversion.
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

// Each channel is clipped separately, so a colour outside sRGB may come back with another hue and
// tone; searchLightness() checks for that.
Argb argbFromXyz(const std::array<double, 3>& xyz) {
    return argbFromLinear(multiply(xyzToSrgb, xyz));
}

double lstarFromY(double y) {
    return 116.0 * labF(y / 100.0) - 16.0;
}

// The inverse of lstarFromY(): L* 50 gives Y of about 18.42.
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

// Works out once what every CAM16 conversion under these conditions shares. The background L* must
// be above 0, because n is a divisor for nbb through its power.
ViewingConditions ViewingConditions::make(const std::array<double, 3>& whitePoint,
                                          double adaptingLuminance, double backgroundLstar,
                                          double surround, bool discountingIlluminant) {
    ViewingConditions vc;
    const Vec3 rgbW = multiply(xyzToCat16, whitePoint);
    // The surround runs from 0 (dark) to 2 (average). At 2, f is 1.0, which makes c 0.69 and nc
    // 1.0.
    const double f = 0.8 + surround / 10.0;
    vc.c = f >= 0.9 ? std::lerp(0.59, 0.69, (f - 0.9) * 10.0)
                    : std::lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = discountingIlluminant
                   ? 1.0
                   : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    vc.nc = f;
    for (int i = 0; i < 3; ++i) {
        // Blends between full adaptation (d = 1, where white's response becomes 100) and none (d =
        // 0, a gain of 1). The standard conditions give d of about 0.845.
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
    // White's achromatic response, by the same weights as p2 * nbb in fromXyz(); that is why the
    // white point comes out at J = 100.
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
    return vc;
}

// Built on the first call and shared afterwards. The adapting luminance comes to 200 / pi *
// 0.1842, about 11.7.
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
        // The power is taken of the magnitude and the sign put back afterwards, since a negative
        // base with a fractional exponent would give NaN.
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
    // The shift by a full turn leaves the cosine below unchanged, which is why xyzFromJch() can
    // use the hue as it is.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(radians(huePrime) + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    // The small constant added to u keeps the divisor above zero for black, where all three
    // responses are 0.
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

Cam16 Cam16::fromJch(double j, double chroma, double hue, const ViewingConditions& vc) {
    Cam16 cam;
    cam.hue = hue;
    cam.chroma = chroma;
    cam.j = j;
    cam.q = 4.0 / vc.c * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    cam.m = chroma * vc.flRoot;
    // Black has no colourfulness; the test avoids dividing by zero.
    const double alpha = j == 0.0 ? 0.0 : chroma / std::sqrt(j / 100.0);
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    return cam;
}

double Cam16::distance(const Cam16& other) const {
    // CAM16-UCS: J*, a*, b* and the distance scaled as Li et al. (2017) give it.
    const auto ucs = [](const Cam16& cam) {
        const double jStar = 1.7 * cam.j / (1.0 + 0.007 * cam.j);
        // Compresses high colourfulness, so equal steps count for less among vivid colours than
        // among dull ones.
        const double mStar = std::log1p(0.0228 * cam.m) / 0.0228;
        return Vec3{jStar, mStar * std::cos(radians(cam.hue)), mStar * std::sin(radians(cam.hue))};
    };
    const Vec3 a = ucs(*this);
    const Vec3 b = ucs(other);
    const double dE = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                (a[2] - b[2]) * (a[2] - b[2]));
    // With this scaling, a result of 1, the limit kHueSlip sets, corresponds to a plain distance
    // of about 0.58.
    return 1.41 * std::pow(dE, 0.63);
}

// Runs fromXyz() backwards: J gives the achromatic response, chroma gives t, and with the hue
// these give the three adapted responses, which are then uncompressed and unadapted. The result is
// not clipped.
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
    // Solves the formula for t for the length of the (a, b) vector, with u rewritten in terms of
    // p2, a and b.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                       (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                       (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 cone{};
    for (int i = 0; i < 3; ++i) {
        // Undoes the compression, whose output stays below 400. Impossible colours can exceed that
        // and turn the quotient negative; the lower limit of 0 then keeps the power from giving
        // NaN.
        const double base =
            std::max(0.0, 27.13 * std::abs(adapted[i]) / (400.0 - std::abs(adapted[i])));
        cone[i] = signum(adapted[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    return multiply(cat16ToXyz, cone);
}

namespace {

// The search's limits: the tone of a found colour is within kToneTolerance of
// the asked tone; its hue may slip by at most kHueSlip (a CAM16-UCS distance);
// the search on lightness J stops when its interval is kLightnessStep wide and
// the search on chroma when its interval is kChromaStep wide.
constexpr double kToneTolerance = 0.2;
constexpr double kHueSlip = 1.0;
constexpr double kLightnessStep = 0.01;
constexpr double kChromaStep = 0.4;

// Bisects CAM16 lightness J over 0..100 for the 8-bit colour of this hue and
// chroma whose L* is the tone. Each step renders (J, chroma, hue) to sRGB, so
// out-of-gamut colours are clipped and every colour is rounded to 8 bits
// before its L* is compared. Of the steps that come within the tolerances,
// the last one wins; none means sRGB holds no such colour.
std::optional<Argb> searchLightness(double hue, double chroma, double tone) {
    // Halving 100 until it is no wider than 0.01 takes 14 steps. A match does not end the loop, so
    // later steps can still refine it.
    double low = 0.0;
    double high = 100.0;
    std::optional<Argb> found;
    while (high - low > kLightnessStep) {
        const double j = low + (high - low) / 2.0;
        const Argb argb = argbFromXyz(Cam16::xyzFromJch(j, chroma, hue));
        const double lstar = lstarFromArgb(argb);
        if (std::abs(lstar - tone) < kToneTolerance) {
            const Cam16 cam = Cam16::fromArgb(argb);
            // The reference keeps the rendered colour's own J and chroma and swaps in the asked
            // hue, so this measures hue slip alone. Chroma lost to clipping does not count against
            // the colour.
            if (cam.distance(Cam16::fromJch(cam.j, cam.chroma, hue)) <= kHueSlip) {
                found = argb;
            }
        }
        (lstar < tone ? low : high) = j;
    }
    return found;
}

} // namespace

Argb solveHct(double hue, double chroma, double tone) {
    if (!std::isfinite(hue) || !std::isfinite(chroma) || !std::isfinite(tone)) {
        // A tone that is not finite becomes black; a bad hue or chroma still keeps the tone, as a
        // grey.
        return argbFromLstar(std::isfinite(tone) ? tone : 0.0);
    }
    // Rounding only decides whether to return a grey; the grey uses the exact tone. Tone 0.4
    // therefore gives component 1, not 0.
    if (chroma < 1.0 || std::round(tone) <= 0.0 || std::round(tone) >= 100.0) {
        return argbFromLstar(tone);
    }
    hue = sanitizeDegrees(hue);
    if (const auto asked = searchLightness(hue, chroma, tone)) {
        return *asked;
    }
    // Less chroma than asked: bisect for the most that still finds a colour.
    double low = 0.0;
    double high = chroma;
    std::optional<Argb> best;
    // From an asked chroma of 48 the interval shrinks to 0.375 in 7 steps, each one a complete
    // lightness search. low is the highest chroma known to work, or 0 while none has.
    while (high - low >= kChromaStep) {
        const double mid = low + (high - low) / 2.0;
        if (const auto found = searchLightness(hue, mid, tone)) {
            best = found;
            low = mid;
        } else {
            high = mid;
        }
    }
    // If no chroma tried gave a colour, the tone is kept and the hue given up.
    return best ? *best : argbFromLstar(tone);
}

Hct::Hct(Argb argb)
    : _argb(argb) {
    // Hue, chroma and tone are measured from the stored colour, so after from() they may differ
    // from what was asked.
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
    // The colour's own tone is dropped, so palette.tone() at that tone may not return exactly the
    // same colour.
    const Hct hct = Hct::fromArgb(argb);
    return {hct.hue(), hct.chroma()};
}

} // namespace stowline::color
