/*
 * Converts between sRGB colours and hue, chroma and tone. The forward direction is direct: linear
 * RGB to XYZ, then CAM16 for hue and chroma, and L* of the same Y for tone. The way back searches
 * for the CAM16 lightness whose luminance matches the tone, and bisects the chroma when the result
 * does not fit in sRGB. Both directions read one shared set of viewing constants, so they stay
 * inverses of each other only while their formulas match.
 */
#include "palette/hct.hpp"

#include "colour_math.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace vellumtide::core::palette {

namespace {

using detail::Mat3;
using detail::Vec3;

// CAM16's chromatic adaptation matrix (Li et al., 2017).
constexpr Mat3 cat16 = {{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

double sign(double v) { return v < 0.0 ? -1.0 : (v > 0.0 ? 1.0 : 0.0); }

double sanitize_degrees(double degrees)
{
    // fmod keeps the sign of its input, so -30 becomes 330 through the addition. A tiny negative
    // such as -1e-20 rounds to exactly 360 there, which the last test turns into 0.
    double d = std::fmod(degrees, 360.0);
    if (d < 0.0) {
        d += 360.0;
    }
    return d >= 360.0 ? 0.0 : d;
}

// The derived constants of the CAM16 viewing conditions used everywhere here: D65 white, an adapting luminance of
// 200/pi times the luminance of L* 50 grey, an L* 50 background, average surround, no discounting.
struct Viewing {
    Mat3 cat16_inverse;
    Vec3 rgb_d;
    double n;
    double aw;
    double nbb;
    double ncb;
    double c;
    double nc;
    double fl;
    double z;
    double alpha_base; // (1.64 - 0.29^n)^0.73
};

// Fields are filled in the order they depend on each other: fl and rgb_d before the white
// response, n before z and nbb. A field read too early would still hold zero.
Viewing make_viewing()
{
    Viewing v{};
    v.cat16_inverse = detail::inverse(cat16);
    const double adapting_luminance = 200.0 / std::numbers::pi * y_from_lstar(50.0) / 100.0;
    const double background_y = y_from_lstar(50.0);
    const double surround = 2.0;
    const Vec3 white_cone = detail::multiply(cat16, detail::white_d65);

    const double f = 0.8 + surround / 10.0;
    // Surround 2 gives f = 1, hence c = 0.69 and nc = 1.
    v.c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
    const double d =
        std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adapting_luminance - 42.0) / 92.0)), 0.0, 1.0);
    v.nc = f;
    for (std::size_t i = 0; i < 3; ++i) {
        // Scales each cone so that white lands on a blend of 100 and its own value, with d as the
        // share of full adaptation.
        v.rgb_d[i] = d * (100.0 / white_cone[i]) + 1.0 - d;
    }
    const double k = 1.0 / (5.0 * adapting_luminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4f = 1.0 - k4;
    v.fl = k4 * adapting_luminance + 0.1 * k4f * k4f * std::cbrt(5.0 * adapting_luminance);
    v.n = background_y / detail::white_d65[1];
    v.z = 1.48 + std::sqrt(v.n);
    v.nbb = 0.725 / std::pow(v.n, 0.2);
    v.ncb = v.nbb;
    Vec3 adapted{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double factor = std::pow(v.fl * v.rgb_d[i] * white_cone[i] / 100.0, 0.42);
        adapted[i] = 400.0 * factor / (factor + 27.13);
    }
    // This is the same weighted sum that cam_from_xyz forms for a colour, so white itself comes
    // out at lightness 100.
    v.aw = (2.0 * adapted[0] + adapted[1] + 0.05 * adapted[2]) * v.nbb;
    v.alpha_base = std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    return v;
}

// The local static is built once, on first use, even when several threads arrive together, and is
// only read afterwards.
const Viewing& viewing()
{
    static const Viewing v = make_viewing();
    return v;
}

struct Cam {
    double hue;
    double chroma;
};

// Black needs no special case: every response is 0, atan2(0, 0) gives hue 0, and the 0.305 below
// keeps the division for t defined, so chroma is 0.
Cam cam_from_xyz(const Vec3& xyz)
{
    const Viewing& v = viewing();
    const Vec3 cone = detail::multiply(cat16, xyz);
    Vec3 response{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double adapted = v.rgb_d[i] * cone[i];
        // The power is taken of the magnitude because a negative base with a fractional exponent
        // gives NaN; the sign is put back on the next line.
        const double factor = std::pow(v.fl * std::abs(adapted) / 100.0, 0.42);
        response[i] = sign(adapted) * 400.0 * factor / (factor + 27.13);
    }
    const double a = (11.0 * response[0] - 12.0 * response[1] + response[2]) / 11.0;
    const double b = (response[0] + response[1] - 2.0 * response[2]) / 9.0;
    const double u = (20.0 * response[0] + 20.0 * response[1] + 21.0 * response[2]) / 20.0;
    const double p2 = (40.0 * response[0] + 20.0 * response[1] + response[2]) / 20.0;

    const double hue = sanitize_degrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
    const double achromatic = p2 * v.nbb;
    const double j = 100.0 * std::pow(achromatic / v.aw, v.c * v.z);
    const double hue_prime = hue < 20.14 ? hue + 360.0 : hue;
    // linear_at repeats this eccentricity formula, and a change to one must be made to both.
    const double eccentricity = 0.25 * (std::cos(hue_prime * std::numbers::pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eccentricity * v.nc * v.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * v.alpha_base;
    return {hue, alpha * std::sqrt(j / 100.0)};
}

// Linear RGB (0..100) of CAM16 lightness j, chroma and hue (radians given as cos and sin).
Vec3 linear_from_cam(double j, double chroma, double hue_cos, double hue_sin, double eccentricity)
{
    const Viewing& v = viewing();
    // Undoes chroma = alpha * sqrt(j / 100). The test avoids dividing by zero at j = 0, and a
    // chroma of 0 leads to a = b = 0.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / v.alpha_base, 1.0 / 0.9);
    const double achromatic = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
    const double p1 = eccentricity * (50000.0 / 13.0) * v.nc * v.ncb;
    const double p2 = achromatic / v.nbb;
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hue_cos + 108.0 * t * hue_sin);
    const double a = gamma * hue_cos;
    const double b = gamma * hue_sin;
    const Vec3 response = {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                           (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                           (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 cone{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double magnitude = std::abs(response[i]);
        // Inverts the 400x / (x + 27.13) compression: a response of 200 gives back 27.13. Above
        // 400 the quotient turns negative, and max replaces it with 0 so that pow does not return
        // NaN.
        const double base = std::max(0.0, 27.13 * magnitude / (400.0 - magnitude));
        cone[i] = sign(response[i]) * (100.0 / v.fl) * std::pow(base, 1.0 / 0.42) / v.rgb_d[i];
    }
    const Vec3 xyz = detail::multiply(v.cat16_inverse, cone);
    return detail::multiply(detail::xyz_to_srgb(), xyz);
}

// The weights add up to 1, so equal channels have their own value as luminance. colour_from_hct
// relies on this for its grey starting point.
double luminance(const Vec3& linear) { return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]; }

bool in_gamut(const Vec3& linear)
{
    // Leaves room for rounding error, so colours on the gamut boundary are not rejected.
    constexpr double slack = 1e-7;
    return std::all_of(linear.begin(), linear.end(),
                       [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

// The linear RGB of the colour with this hue and chroma whose luminance is target_y.
//
// Luminance is not monotonic in CAM16 lightness over the whole range: at a fixed chroma, a small lightness means a
// huge colourfulness, and for hues where 11 cos h + 108 sin h < 0 the inverse model has a pole at some lightness,
// below which its results are not colours at all. The wanted solution is the crossing of the target with the
// largest lightness, so the search walks down from lightness 100 towards the pole (or 0) until it passes below the
// target, then refines that bracket.
std::optional<Vec3> linear_at(double hue_degrees, double chroma, double target_y)
{
    const Viewing& v = viewing();
    const double radians = hue_degrees * std::numbers::pi / 180.0;
    const double hue_cos = std::cos(radians);
    const double hue_sin = std::sin(radians);
    const double hue_prime = hue_degrees < 20.14 ? hue_degrees + 360.0 : hue_degrees;
    const double eccentricity = 0.25 * (std::cos(hue_prime * std::numbers::pi / 180.0 + 2.0) + 3.8);
    const auto y_at = [&](double j) {
        return luminance(linear_from_cam(j, chroma, hue_cos, hue_sin, eccentricity)) - target_y;
    };

    double floor = 0.0;
    const double slope = 11.0 * hue_cos + 108.0 * hue_sin;
    if (slope < 0.0) {
        const double p1 = eccentricity * (50000.0 / 13.0) * v.nc * v.ncb;
        // The pole is where the denominator of gamma in linear_from_cam reaches zero, at t = 23 p1
        // / -slope. Turning that t into alpha, and alpha with this chroma into a lightness, gives
        // the floor.
        const double alpha_pole = v.alpha_base * std::pow(23.0 * p1 / -slope, 0.9);
        floor = 100.0 * (chroma / alpha_pole) * (chroma / alpha_pole);
    }

    double hi = std::max(100.0, 2.0 * floor);
    double y_hi = y_at(hi);
    // The negated test also treats NaN as not yet high enough. Eight enlargements reach about 25
    // times the starting lightness before the search gives up.
    for (int grow = 0; !(y_hi >= 0.0); ++grow) {
        if (grow == 8) {
            return std::nullopt;
        }
        hi *= 1.5;
        y_hi = y_at(hi);
    }
    double lo = hi;
    double y_lo = y_hi;
    // Each step keeps 70 % of the distance to the floor, so with floor 0 it tries 70, 49, 34.3 and
    // so on. On exit y_lo is negative, y_hi is not, and the two are neighbouring steps.
    for (int step = 0; y_lo >= 0.0; ++step) {
        if (step == 60) {
            return std::nullopt;
        }
        hi = lo;
        y_hi = y_lo;
        lo = floor + 0.7 * (lo - floor);
        y_lo = y_at(lo);
        // NaN would fail the loop test and pass for a bracket, so it is caught here.
        if (std::isnan(y_lo)) {
            return std::nullopt;
        }
    }

    // Illinois variant of regula falsi: superlinear and never leaves the bracket.
    double j = hi;
    // Remembers which end moved last. When the same end moves twice running, the other end's
    // residual is halved, which pulls the next estimate towards the end that is stuck.
    int side = 0;
    for (int i = 0; i < 100; ++i) {
        // Crossing of the straight line through both ends: lo 49 with -3 and hi 70 with 9 give
        // 54.25. Midpoint takes over when rounding puts the estimate on or outside an end.
        j = (lo * y_hi - hi * y_lo) / (y_hi - y_lo);
        if (!(j > lo && j < hi)) {
            j = 0.5 * (lo + hi);
        }
        const double y = y_at(j);
        if (std::abs(y) < 1e-11 || hi - lo < 1e-12) {
            break;
        }
        if (y < 0.0) {
            lo = j;
            y_lo = y;
            if (side == -1) {
                y_hi *= 0.5;
            }
            side = -1;
        } else {
            hi = j;
            y_hi = y;
            if (side == 1) {
                y_lo *= 0.5;
            }
            side = 1;
        }
    }
    return linear_from_cam(j, chroma, hue_cos, hue_sin, eccentricity);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Hct& hct)
{
    return out << "Hct{hue " << hct.hue << ", chroma " << hct.chroma << ", tone " << hct.tone << '}';
}

double y_from_lstar(double lstar) { return 100.0 * detail::lab_f_inverse((lstar + 16.0) / 116.0); }

Hct hct_from_colour(Colour c)
{
    const Vec3 xyz = detail::multiply(detail::srgb_to_xyz, detail::linear_rgb(c));
    const Cam cam = cam_from_xyz(xyz);
    return {cam.hue, cam.chroma, detail::lstar_from_y(xyz[1])};
}

Colour colour_from_hct(double hue, double chroma, double tone)
{
    // Each non-finite input becomes 0 on its own, so an infinite tone gives black, not white.
    if (!std::isfinite(hue) || !std::isfinite(chroma) || !std::isfinite(tone)) {
        hue = std::isfinite(hue) ? hue : 0.0;
        chroma = std::isfinite(chroma) ? chroma : 0.0;
        tone = std::isfinite(tone) ? tone : 0.0;
    }
    // Greys and the two ends of the tone range skip the search. A negative chroma also ends here,
    // and a tone of 120 is clamped to white.
    if (chroma < 1e-4 || tone < 1e-4 || tone > 99.9999) {
        const int grey = detail::delinearize(y_from_lstar(std::clamp(tone, 0.0, 100.0)));
        return rgb(grey, grey, grey);
    }
    hue = sanitize_degrees(hue);
    const double target_y = y_from_lstar(tone);
    if (const auto linear = linear_at(hue, chroma, target_y); linear && in_gamut(*linear)) {
        return detail::colour_from_linear(*linear);
    }
    // Out of gamut: the largest chroma that still fits at this hue and tone. Grey (chroma 0) always fits.
    Vec3 best = {target_y, target_y, target_y};
    double lo = 0.0;
    double hi = chroma;
    // Throughout, lo is grey or a chroma that fitted, and hi is one that did not; a failed search
    // counts as not fitting. From chroma 100 this takes 20 halvings.
    while (hi - lo > 1e-4) {
        const double mid = 0.5 * (lo + hi);
        if (const auto linear = linear_at(hue, mid, target_y); linear && in_gamut(*linear)) {
            lo = mid;
            best = *linear;
        } else {
            hi = mid;
        }
    }
    return detail::colour_from_linear(best);
}

} // namespace vellumtide::core::palette
