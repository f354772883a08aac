/*
 * Computes a landscape from hashed noise, with no stored picture. `photograph` calls `shade` for a
 * half-size image in floating-point colours, enlarges it bilinearly, adds grain per output pixel
 * and packs the words. `shade` first fills a `Scene` with coarse noise fields, ridge lines per
 * column and sky colours per row; only then can `sky` and `ground` look up any pixel. Positions
 * are fractions u and v of the width and height, with v growing downwards, so a smaller v is
 * higher up. The values are functions of position and seed alone, so no generator state ties the
 * loops to an order.
 */
#include "photo.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovik::corpus {
namespace {

// Unsigned arithmetic wraps modulo 2^32, which the mixing relies on; with signed types the
// overflow would be undefined.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  return h ^ (h >> 15);
}

// Keeps the top 24 bits, as many as a float holds exactly. The largest result is
// 16777215/16777216, so 1 is never reached; converting all 32 bits could round up to it.
float unit(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// Smooth value noise in [0, 1) with a lattice point per unit.
float value_noise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  // Goes through a signed integer because converting a negative float straight to unsigned is
  // undefined, while signed to unsigned wraps.
  const auto ix = static_cast<std::uint32_t>(static_cast<std::int32_t>(fx));
  const auto iy = static_cast<std::uint32_t>(static_cast<std::int32_t>(fy));
  float tx = x - fx, ty = y - fy;
  // Eases the fraction so that the slope is zero at lattice points and no creases show there: 0.25
  // becomes 0.156, while 0, 0.5 and 1 stay put.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const float a = unit(hash(ix, iy, seed)), b = unit(hash(ix + 1, iy, seed));
  const float c = unit(hash(ix, iy + 1, seed)), d = unit(hash(ix + 1, iy + 1, seed));
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Fractal sum of octaves, normalised to about [0, 1).
float fbm(float x, float y, int octaves, std::uint32_t seed) {
  // `norm` adds up the weights used, 0.875 for three octaves, so the range does not depend on
  // their number. At least one octave is needed, or the division is 0/0.
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value_noise(x, y, seed + static_cast<std::uint32_t>(o) * 101);
    norm += amp;
    // A factor slightly off 2 keeps the lattice points of successive octaves from coinciding.
    x *= 2.03f, y *= 2.03f, amp *= 0.5f;
  }
  return sum / norm;
}

// A noise field computed on a coarse grid and read back with bilinear
// interpolation: the large shapes of a photograph cost a fraction of the pixels.
class Field {
 public:
  Field(int w, int h, float frequency, int octaves, std::uint32_t seed)
      : w_(w), h_(h), v_(static_cast<std::size_t>(w) * h) {
    // Both axes are divided by the width, so noise cells stay square on the grid and `frequency`
    // counts the cells across it.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        v_[static_cast<std::size_t>(y) * w + x] =
            fbm(static_cast<float>(x) * frequency / static_cast<float>(w),
                static_cast<float>(y) * frequency / static_cast<float>(w), octaves, seed);
  }
  // u, v in [0, 1]
  float at(float u, float v) const {
    const float x = u * static_cast<float>(w_ - 1), y = v * static_cast<float>(h_ - 1);
    // Stopping at the last but one column and row keeps the right and lower neighbours inside the
    // grid. With `w_` = 8 and u = 1, x is 7, ix is 6 and tx is 1, which reads the last column
    // exactly. The grid must be at least 2 x 2.
    const int ix = std::min(static_cast<int>(x), w_ - 2),
              iy = std::min(static_cast<int>(y), h_ - 2);
    const float tx = x - static_cast<float>(ix), ty = y - static_cast<float>(iy);
    const float* p = &v_[static_cast<std::size_t>(iy) * w_ + ix];
    return (p[0] + (p[1] - p[0]) * tx) * (1 - ty) + (p[w_] + (p[w_ + 1] - p[w_]) * tx) * ty;
  }

 private:
  int w_, h_;
  std::vector<float> v_;
};

// Channels are on a 0 to 255 scale but may go past it during shading; `pack` does the clamping.
struct Colour {
  float r, g, b;
};
Colour mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour scale(Colour a, float k) { return {a.r * k, a.g * k, a.b * k}; }
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// `kPalettes` fills these by position, so reordering the fields means reordering every palette.
struct Palette {
  Colour zenith, horizon, cloud, far, near, field, tree;
};

constexpr std::array<Palette, 3> kPalettes = {{
    // midday
    {{38, 92, 170},
     {186, 208, 228},
     {246, 246, 248},
     {104, 120, 146},
     {62, 84, 70},
     {96, 138, 52},
     {28, 54, 30}},
    // evening
    {{52, 58, 120},
     {246, 166, 104},
     {250, 206, 170},
     {112, 88, 110},
     {64, 52, 64},
     {128, 112, 54},
     {40, 34, 30}},
    // overcast coast
    {{120, 134, 150},
     {206, 212, 214},
     {232, 232, 234},
     {90, 102, 110},
     {70, 78, 74},
     {118, 128, 96},
     {44, 58, 50}},
}};

// `shade` initialises this by position too. `corpus.h` declares another `Scene` in the enclosing
// namespace, so including it here would make the name ambiguous.
struct Scene {
  const Palette& p;
  float horizon;                                    // v of the far ridge's foot
  std::vector<float> far_ridge, near_ridge, shore;  // per column, in v
  std::vector<Colour> sky_rows;                     // the sky's gradient, per row
  Field clouds, terrain, trees, ripples, detail;
};

Colour sky(const Scene& s, float u, float v) {
  const auto row = static_cast<std::size_t>(std::clamp(v, 0.0f, 1.0f) *
                                            static_cast<float>(s.sky_rows.size() - 1));
  // Noise below 0.48 leaves clear sky and above 0.72 gives the fullest cloud; 0.6 lies halfway and
  // yields 0.5. The 0.9 below lets a little sky through even then.
  const float c = smoothstep(0.48f, 0.72f, s.clouds.at(u, v * 0.6f));
  const float shade = 0.78f + 0.22f * s.clouds.at(u * 0.7f + 0.1f, v);
  return mix(s.sky_rows[row], scale(s.p.cloud, shade), c * 0.9f);
}

// The bands are tested from the top down, each relying on the earlier ones having returned, and
// the caller has already dealt with the sky above the far ridge. Where the near ridge stands
// higher than the far one, the first band is simply empty in that column.
Colour ground(const Scene& s, int column, float u, float v) {
  const float t = s.terrain.at(u, v);
  if (v < s.near_ridge[column]) {  // the far ridge, hazy
    const Colour rock = scale(s.p.far, 0.8f + 0.4f * t);
    return mix(rock, s.p.horizon, 0.35f * smoothstep(s.far_ridge[column], s.horizon, v));
  }
  if (v < s.shore[column]) {  // the near ridge, with woods
    const Colour slope = scale(s.p.near, 0.75f + 0.5f * t);
    return mix(slope, s.p.tree, smoothstep(0.55f, 0.62f, s.trees.at(u, v)));
  }
  // Reading the ripples at a fixed v gives one offset per column, so the bank is uneven and the
  // water is 0.12 to 0.17 of the height deep.
  if (v > s.shore[column] + 0.12f + 0.05f * s.ripples.at(u, 0.5f)) {  // fields
    const Colour f = scale(s.p.field, 0.7f + 0.6f * t);
    return mix(f, s.p.tree, smoothstep(0.6f, 0.66f, s.trees.at(u, v * 0.8f)));
  }
  // water mirrors the sky above the shore, broken up by ripples
  const float mirror = 2 * s.shore[column] - v + 0.03f * (s.ripples.at(u, v) - 0.5f);
  // The subtraction makes the reflection start at the horizon's colours instead of at the shore's
  // height. With horizon 0.45, shore 0.54 and v = 0.60, the mirror gives 0.48 before ripples and
  // the sky is read at 0.39.
  return scale(sky(s, u, std::max(0.0f, mirror - (s.shore[column] - s.horizon))), 0.82f);
}

// The scene's light and shapes at `width` x `height`, before the camera's grain.
std::vector<Colour> shade(int width, int height, std::uint32_t seed) {
  // Quarter-size grids are enough for soft shapes, and the floor of 8 keeps `Field::at` within its
  // 2 x 2 minimum.
  const int gw = std::max(8, width / 4), gh = std::max(8, height / 4);
  const float aspect = static_cast<float>(width) / static_cast<float>(std::max(1, height));
  // The remainder picks the palette: seed 5 gives index 2, the overcast one.
  Scene s{kPalettes[seed % kPalettes.size()],
          0.42f + 0.1f * unit(hash(seed, 1, 7)),
          {},
          {},
          {},
          {},
          Field(gw, gh, 5 * aspect, 6, seed + 1),
          Field(gw, gh, 40 * aspect, 4, seed + 2),
          Field(gw, gh, 24 * aspect, 4, seed + 3),
          Field(gw, gh, 60 * aspect, 3, seed + 4),
          Field(std::max(8, width / 2), std::max(8, height / 2), static_cast<float>(width) / 6, 1,
                seed + 9)};
  for (int x = 0; x < width; ++x) {
    const float u = static_cast<float>(x) / static_cast<float>(width);
    // A fixed second coordinate cuts a line through the noise, giving one height per column.
    // Subtracting lifts the crest, by at most 0.22 above the horizon.
    s.far_ridge.push_back(s.horizon - 0.22f * fbm(u * 3, 0.5f, 6, seed + 5));
    s.near_ridge.push_back(s.horizon + 0.03f - 0.14f * fbm(u * 5, 1.5f, 6, seed + 6));
    s.shore.push_back(s.horizon + 0.08f + 0.02f * fbm(u * 4, 2.5f, 4, seed + 7));
  }
  for (int y = 0; y < height; ++y) {
    const float v = static_cast<float>(y) / static_cast<float>(height);
    // The exponent holds the zenith colour longer: halfway down to the horizon the blend is 0.33,
    // not 0.5. Below the horizon it stays at 1.
    s.sky_rows.push_back(
        mix(s.p.zenith, s.p.horizon, std::pow(std::min(v / s.horizon, 1.0f), 1.6f)));
  }
  std::vector<Colour> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const float v = static_cast<float>(y) / static_cast<float>(height);
    for (int x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(width);
      const Colour c = v < s.far_ridge[x] ? sky(s, u, v) : ground(s, x, u, v);
      // texture finer than the coarse fields, then a vignette
      const float du = u - 0.5f, dv = v - 0.5f;
      // The texture varies brightness by 6 % either way; the vignette falls from 1 in the middle
      // to 0.775 in the corners.
      out[static_cast<std::size_t>(y) * width + x] =
          scale(c, (0.94f + 0.12f * s.detail.at(u, v)) * (1 - 0.45f * (du * du + dv * dv)));
    }
  }
  return out;
}

std::uint32_t pack(Colour c) {
  const auto q = [](float x) {
    // Clamping before adding the half means 255 becomes 255.5 and truncates to 255, so no channel
    // can spill into its neighbour.
    return static_cast<std::uint32_t>(std::clamp(x, 0.0f, 255.0f) + 0.5f);
  };
  return 0xff000000u | q(c.r) << 16 | q(c.g) << 8 | q(c.b);
}

}  // namespace

// Shaded at half the size and enlarged, as photographs on screens mostly are;
// the grain is added at full size, as a sensor would.
std::vector<std::uint32_t> photograph(int width, int height, std::uint32_t seed) {
  // Rounds odd sizes up, and keeps two samples each way because the enlargement reads pairs.
  const int sw = std::max(2, (width + 1) / 2), sh = std::max(2, (height + 1) / 2);
  const std::vector<Colour> small = shade(sw, sh, seed);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Stops just short of the last row so that `r1` exists: with 1080 small rows, y = 2159 gives
    // 1078.999, hence rows 1078 and 1079.
    const float fy = std::min(static_cast<float>(y) * 0.5f, static_cast<float>(sh - 1) - 0.001f);
    const int iy = static_cast<int>(fy);
    const float ty = fy - static_cast<float>(iy);
    const Colour* r0 = &small[static_cast<std::size_t>(iy) * sw];
    const Colour* r1 = r0 + sw;
    for (int x = 0; x < width; ++x) {
      const float fx = std::min(static_cast<float>(x) * 0.5f, static_cast<float>(sw - 1) - 0.001f);
      const int ix = static_cast<int>(fx);
      const float tx = fx - static_cast<float>(ix);
      Colour c = mix(mix(r0[ix], r0[ix + 1], tx), mix(r1[ix], r1[ix + 1], tx), ty);
      const std::uint32_t g =
          hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed);
      // The sum of two bytes, 0 to 510, becomes -3 to 3, with values near zero the likeliest.
      // Green takes a weaker share plus its own two bits, so the channels do not move in step.
      const float grain =
          (static_cast<float>(g & 0xff) + static_cast<float>(g >> 8 & 0xff)) / 85.0f - 3.0f;
      c = {c.r + grain, c.g + grain * 0.8f + (static_cast<float>(g >> 16 & 3) - 1.5f), c.b + grain};
      px[static_cast<std::size_t>(y) * width + x] = pack(c);
    }
  }
  return px;
}

}  // namespace tovik::corpus
