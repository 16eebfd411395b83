#include "tests/e2e/rgb_image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "tests/e2e/child_process.h"

namespace {

// A pixel is ink when one of its channels lies this far from the background's: text, check
// marks, outlines (also the light ones of an inactive window's buttons and fields) and their
// antialiased edges, but not the gentle shading of a button's face.
constexpr int kInkDistance = 24;

std::uint32_t ColourAt(const RgbImage& image, int x, int y) {
  const unsigned char* pixel = &image.rgb[3 * (static_cast<std::size_t>(y) * image.width + x)];
  return (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
}

std::uint32_t Background(const RgbImage& image) {
  std::map<std::uint32_t, long> counts;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) ++counts[ColourAt(image, x, y)];
  }
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? 0 : most->first;
}

std::vector<bool> InkOf(const RgbImage& image) {
  const std::uint32_t background = Background(image);
  std::vector<bool> ink(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t colour = ColourAt(image, x, y);
      int distance = 0;
      for (int shift : {16, 8, 0}) {
        const int channel = static_cast<int>((colour >> shift) & 0xFF);
        const int base = static_cast<int>((background >> shift) & 0xFF);
        distance = std::max(distance, std::abs(channel - base));
      }
      ink[static_cast<std::size_t>(y) * image.width + x] = distance > kInkDistance;
    }
  }
  return ink;
}

// The ink of one picture with no ink of the other within one pixel in any direction.
long Unmatched(const std::vector<bool>& ink, const std::vector<bool>& other, int width,
               int height) {
  long unmatched = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!ink[static_cast<std::size_t>(y) * width + x]) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < width && ny < height &&
                 other[static_cast<std::size_t>(ny) * width + nx];
        }
      }
      if (!near) ++unmatched;
    }
  }
  return unmatched;
}

}  // namespace

bool LoadRgbImage(const std::string& path, RgbImage* image) {
  // A binary PPM: "P6", the width, the height and the largest value (255), each followed by a
  // blank, then the pixels.
  const ToolResult converted = RunTool({"convert", path, "-depth", "8", "ppm:-"},
                                       CurrentEnvironment(), std::chrono::seconds(20));
  if (!Succeeded(converted) || converted.out.compare(0, 2, "P6") != 0) return false;
  const std::string& out = converted.out;
  std::size_t at = 2;
  long fields[3] = {0, 0, 0};
  for (long& field : fields) {
    while (at < out.size() && (out[at] == ' ' || out[at] == '\n' || out[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < out.size() && out[at] >= '0' && out[at] <= '9') ++at;
    if (at == start) return false;
    field = std::atol(out.c_str() + start);
  }
  ++at;  // the one blank before the pixels
  const std::size_t size = static_cast<std::size_t>(fields[0]) * fields[1] * 3;
  if (fields[2] != 255 || out.size() != at + size) return false;
  image->width = static_cast<int>(fields[0]);
  image->height = static_cast<int>(fields[1]);
  image->rgb.assign(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
  return true;
}

bool SavePng(const RgbImage& image, const std::string& png_path) {
  const std::string ppm_path = png_path + ".ppm";
  {
    std::ofstream ppm(ppm_path, std::ios::binary);
    ppm << "P6\n" << image.width << " " << image.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size()));
    if (!ppm) return false;
  }
  const ToolResult converted =
      RunTool({"convert", ppm_path, png_path}, CurrentEnvironment(), std::chrono::seconds(20));
  std::remove(ppm_path.c_str());
  return Succeeded(converted);
}

RgbImage Crop(const RgbImage& image, int x, int y, int width, int height) {
  RgbImage part;
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.width ||
      y + height > image.height) {
    return part;
  }
  part.width = width;
  part.height = height;
  for (int row = y; row < y + height; ++row) {
    const auto start =
        image.rgb.begin() +
        static_cast<std::ptrdiff_t>(3 * (static_cast<std::size_t>(row) * image.width + x));
    part.rgb.insert(part.rgb.end(), start, start + 3 * width);
  }
  return part;
}

std::size_t ColourCount(const RgbImage& image) {
  std::set<std::uint32_t> colours;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) colours.insert(ColourAt(image, x, y));
  }
  return colours.size();
}

InkMatch CompareInk(const RgbImage& a, const RgbImage& b) {
  InkMatch match = {{0, 0}, {0, 0}};
  if (a.width != b.width || a.height != b.height) return match;
  const std::vector<bool> ink_a = InkOf(a);
  const std::vector<bool> ink_b = InkOf(b);
  match.ink[0] = static_cast<long>(std::count(ink_a.begin(), ink_a.end(), true));
  match.ink[1] = static_cast<long>(std::count(ink_b.begin(), ink_b.end(), true));
  match.unmatched[0] = Unmatched(ink_a, ink_b, a.width, a.height);
  match.unmatched[1] = Unmatched(ink_b, ink_a, a.width, a.height);
  return match;
}
