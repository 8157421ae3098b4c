// PNG pictures as 8-bit RGBA for the AviUtl2 stand-in host, over zlib alone,
// so the Windows build reads and writes them as the Linux build does. Reads
// 8-bit greyscale, grey with alpha, RGB and RGBA without interlacing, the
// kinds a picture tool writes for video frames; writes RGBA.
#pragma once

#include <string>
#include <vector>

#include "host/auf2/aviutl2_interface.h"

namespace skarvel::standin {

bool ReadPngRgba(const std::string& path, std::vector<auf2::PixelRgba>* pixels, int* width,
                 int* height, std::string* error);
bool WritePngRgba(const std::string& path, const std::vector<auf2::PixelRgba>& pixels, int width,
                  int height, std::string* error);

}  // namespace skarvel::standin
