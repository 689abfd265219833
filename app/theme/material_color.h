#pragma once

#include <QtGlobal>

#include <array>

// Colour science behind the Material 3 colour schemes: CAM16 under fixed
// viewing conditions, HCT (CAM16 hue and chroma with CIE L* as tone), a solver
// that finds the sRGB colour for a hue, chroma and tone, and tonal palettes.
// Colours are 32-bit ARGB (0xAARRGGBB), as QRgb.
namespace stowline::color {

using Argb = quint32;

// sRGB <-> linear RGB (0..100), XYZ (D65, Y 0..100) and CIE L*.
double linearized(int component8bit);
int delinearized(double linear0to100);
std::array<double, 3> xyzFromArgb(Argb argb);
Argb argbFromXyz(const std::array<double, 3>& xyz);
double lstarFromY(double y);
double yFromLstar(double lstar);
double lstarFromArgb(Argb argb);
// The grey of the given L* (clamped to black and white).
Argb argbFromLstar(double lstar);

// The CAM16 viewing conditions: a D65 white point, adapting luminance of a
// mid-grey (L* 50) under 200 lux, background L* 50, an average surround, the
// illuminant not discounted.
struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    std::array<double, 3> rgbD{};
    double fl = 0;
    double flRoot = 0;
    double z = 0;

    static ViewingConditions make(const std::array<double, 3>& whitePoint, double adaptingLuminance,
                                  double backgroundLstar, double surround,
                                  bool discountingIlluminant);
    static const ViewingConditions& standard();
};

// A colour in CAM16: hue (degrees), chroma, lightness J and the rest of the
// appearance correlates.
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;
    double q = 0;
    double m = 0;
    double s = 0;

    static Cam16 fromXyz(const std::array<double, 3>& xyz,
                         const ViewingConditions& vc = ViewingConditions::standard());
    static Cam16 fromArgb(Argb argb);
    // The correlates of lightness J, chroma C and hue h.
    static Cam16 fromJch(double j, double chroma, double hue,
                         const ViewingConditions& vc = ViewingConditions::standard());
    // XYZ of the colour with lightness J, chroma C and hue h, in or out of gamut.
    static std::array<double, 3>
    xyzFromJch(double j, double chroma, double hue,
               const ViewingConditions& vc = ViewingConditions::standard());

    // Perceived difference in CAM16-UCS; about 1 is a just noticeable one.
    double distance(const Cam16& other) const;
};

// Hue, chroma, tone. Holding the colour that the solver found, so hue and
// chroma read back are those of a real sRGB colour.
class Hct {
public:
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(Argb argb);

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    double tone() const { return _tone; }
    Argb toArgb() const { return _argb; }

private:
    explicit Hct(Argb argb);
    double _hue = 0;
    double _chroma = 0;
    double _tone = 0;
    Argb _argb = 0;
};

// The 8-bit sRGB colour of a hue, chroma and tone, found the way the first
// Material 3 colour tools found it, so that schemes match their published
// values: CAM16 lightness is searched by bisection, each step rendered to 8-bit
// sRGB; a colour counts when its L* is within 0.2 of the tone and its hue has
// not slipped noticeably. Where no colour of the asked chroma counts, chroma is
// lowered by bisection to the most that does (within 0.4). The result may be
// one 8-bit step from the closest colour. Chroma below 1 and tones that round
// to 0 or 100 give greys.
Argb solveHct(double hue, double chroma, double tone);

// Tones 0..100 of one hue and chroma.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma)
        : _hue(hue)
        , _chroma(chroma) {}
    static TonalPalette fromArgb(Argb argb);
    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    Argb tone(double t) const { return solveHct(_hue, _chroma, t); }

private:
    double _hue;
    double _chroma;
};

double sanitizeDegrees(double degrees);

} // namespace stowline::color
