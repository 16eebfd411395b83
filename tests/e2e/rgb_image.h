#pragma once
// Screenshots as plain pixels, read through ImageMagick, and what the GUI tests ask of them:
// whether a window is drawn at all, and whether two pictures of one window drawn by two display
// backends show the same text and lines in the same places.

#include <cstddef>
#include <string>
#include <vector>

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // row after row, three bytes a pixel
};

/// The picture file (any format ImageMagick reads) as 8-bit RGB; false when it cannot be read.
bool LoadRgbImage(const std::string& path, RgbImage* image);

/// Writes the image as a PNG file (through a PPM file beside it, removed again); false when it
/// cannot.
bool SavePng(const RgbImage& image, const std::string& png_path);

/// The part of the image at (x, y) of the size; an empty image (0 x 0) when that part does not
/// lie wholly inside it.
RgbImage Crop(const RgbImage& image, int x, int y, int width, int height);

/// How many different colours the image shows.
std::size_t ColourCount(const RgbImage& image);

/// The ink of two pictures of the same size: the pixels that stand out from each picture's
/// background (its most common colour), and of those the ones that have no ink of the other
/// picture at their place or next to it.
struct InkMatch {
  long ink[2];
  long unmatched[2];
};

/// Compares the ink of a and b; all zero when their sizes differ.
InkMatch CompareInk(const RgbImage& a, const RgbImage& b);
