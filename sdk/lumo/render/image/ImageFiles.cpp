// PNG through libpng (8-bit RGBA, sRGB chunk and encoding) and OpenEXR through the OpenEXR
// library (four FLOAT channels R, G, B, A), written and read back.
#include <lumostub/ImageFiles.h>
#include <png.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>

namespace lumostub {

// Encodes a linear value with the sRGB curve, straight near black and a power above, and rounds it
// to a byte: 0.5 becomes about 0.7354, times 255 is 187.5, stored as 188.
unsigned char linearToSrgb8(float v) {
  // Written as a negated comparison so that NaN, which fails v > 0, also gives 0 and never reaches
  // lround.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  const float s = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
  return static_cast<unsigned char>(std::lround(s * 255.0f));
}

namespace {
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}
// The upper limit also keeps int products such as width * 4 small, at most 262144.
bool validSize(const ImageView& im) {
  return im.rgba && im.width > 0 && im.height > 0 && im.width <= 65536 && im.height <= 65536;
}
}  // namespace

bool writePng(const std::string& path, const ImageView& image, std::string* error) {
  if (!validSize(image)) {
    setError(error, "no image to write");
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width);
  png.height = png_uint_32(image.height);
  png.format = PNG_FORMAT_RGBA;
  png.flags = 0;
  std::vector<unsigned char> bytes(size_t(image.width) * size_t(image.height) * 4);
  // i % 4 == 3 picks the alpha of each interleaved RGBA pixel. Alpha is clamped before the cast,
  // since a value outside 0 to 1 would not fit a byte; fmax turns a NaN alpha into 0.
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Colour channels are encoded as sRGB, alpha stays linear.
    bytes[i] = (i % 4 == 3) ? static_cast<unsigned char>(std::lround(std::fmin(1.0f, std::fmax(0.0f, image.rgba[i])) * 255.0f))
                            : linearToSrgb8(image.rgba[i]);
  }
  // The stride counts components, not pixels, hence width * 4; being positive, it means the top
  // row comes first.
  if (!png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), image.width * 4, nullptr)) {
    setError(error, std::string("cannot write ") + path + ": " + png.message);
    return false;
  }
  return true;
}

// Width and height are set on success only, while rgba8 may already be resized when decoding
// fails.
bool readPng(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgba8) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Must follow the begin call, which fills in the file's own format. Setting RGBA here makes
  // libpng convert other layouts, and PNG_IMAGE_SIZE below depends on it.
  png.format = PNG_FORMAT_RGBA;
  if (png.width == 0 || png.height == 0 || png.width > 65536 || png.height > 65536) {
    // The begin call allocated reader state that finish_read would normally release, so leaving
    // early has to free it.
    png_image_free(&png);
    return false;
  }
  rgba8.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, rgba8.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  width = int(png.width);
  height = int(png.height);
  return true;
}

bool writeExr(const std::string& path, const ImageView& image, std::string* error) {
  if (!validSize(image)) {
    setError(error, "no image to write");
    return false;
  }
  // OpenEXR reports failures by throwing; they are turned into a false return and an error text
  // here.
  try {
    Imf::Header header(image.width, image.height);
    const char* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer fb;
    // Slice takes a non-const pointer, but writing a file only reads the pixels through it.
    char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgba));
    for (int c = 0; c < 4; ++c) {
      header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
      // The four channels share one interleaved buffer: each starts 4 bytes after the one before,
      // steps 16 bytes per pixel and width * 16 bytes per row.
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), 4 * sizeof(float),
                                     size_t(image.width) * 4 * sizeof(float)));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(image.height);
  } catch (const std::exception& e) {
    setError(error, std::string("cannot write ") + path + ": " + e.what());
    return false;
  }
  return true;
}

// Stops at the first failure and leaves the files written before it on disk.
bool writeRenderFiles(const std::string& stem, const ImageView& beauty,
                      const std::vector<NamedImage>& elements, std::string* error) {
  if (!writePng(stem + ".png", beauty, error) || !writeExr(stem + ".exr", beauty, error)) return false;
  for (const NamedImage& e : elements) {
    std::string name = e.name;
    // Makes the element name fit for a file name: with stem "out", "Z depth" goes to
    // out_Z_depth.exr. The cast matters because isalnum is undefined for negative char values.
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    if (!writeExr(stem + "_" + name + ".exr", e.image, error)) return false;
  }
  return true;
}

bool readExr(const std::string& path, int& width, int& height, std::vector<float>& rgba) {
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    // The data window includes both its corners, hence the + 1; widening to long first keeps the
    // subtraction from overflowing int.
    const long w = long(dw.max.x) - dw.min.x + 1, h = long(dw.max.y) - dw.min.y + 1;
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return false;
    rgba.assign(size_t(w) * size_t(h) * 4, 0.0f);
    Imf::FrameBuffer fb;
    const char* names[4] = {"R", "G", "B", "A"};
    // OpenEXR addresses pixels by their absolute window coordinates, so the base is moved back
    // until the window's minimum corner lands on rgba[0]. With a minimum of (2, 1) and w = 10 the
    // shift is 12 pixels, or 192 bytes.
    char* base = reinterpret_cast<char*>(rgba.data()) -
                 (long(dw.min.x) + long(dw.min.y) * w) * long(4 * sizeof(float));
    // The last Slice argument fills a channel the file lacks: colours become 0 and alpha 1, so an
    // image without alpha reads as opaque.
    for (int c = 0; c < 4; ++c)
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), 4 * sizeof(float),
                                     size_t(w) * 4 * sizeof(float), 1, 1, c == 3 ? 1.0 : 0.0));
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    width = int(w);
    height = int(h);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace lumostub
