/*
 * Builds PNG and JPEG files in memory and patches the dimensions in their headers. The encoders
 * take packed rows and return a vector holding the whole file. The two patching functions take
 * such a file by value and overwrite only the size fields (for PNG also the checksum), so the
 * pixel data no longer matches what the header declares. Encoding a PNG or patching a JPEG reports
 * failure by throwing, whereas libjpeg's standard error handler ends the process on a fatal error.
 */
#include "ImageTestSupport.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace cocostest {

std::vector<uint8_t> MakePNG(int width, int height, const std::vector<uint8_t>& pixels, uint32_t format)
{
    png_image image;
    // libpng's simplified API requires the struct zeroed before the version is set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // A macro that takes image and size by name, hence no address-of. It runs the writer without a
    // buffer just to learn the size. The zeros ask for no 16-to-8-bit conversion and for tightly
    // packed rows.
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(image.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(image.message);
    // The write stores the number of bytes it really used in size, so the buffer is trimmed to
    // that.
    out.resize(size);
    return out;
}

namespace {

// One grey component: DC first, then every AC coefficient on its own, refined one bit
// at a time from the top bit down, until the script has the wanted number of scans.
std::vector<jpeg_scan_info> ScanScript(int scans)
{
    std::vector<jpeg_scan_info> script;
    // The fields are component count, component indices, first and last coefficient, then previous
    // and current bit position. A progressive file must send DC before any AC scan of the
    // component; here it goes at full precision.
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    // Division rounded up: 442 scans leave 441 for AC, and (441 + 62) / 63 = 7 per coefficient.
    // With 100 scans it is 2, so coefficients 1 to 36 get two scans and the remaining 27 get one,
    // 99 in all.
    const int perBand = (scans - 1 + 62) / 63; // scans for each of the 63 AC coefficients
    int left = scans - 1;
    for (int k = 1; k <= 63; ++k) {
        const int here = k == 63 ? left : std::min(perBand, left - (63 - k)); // leave one for each band after
        const int al = here - 1;
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, al});
        // Each refinement adds one bit, so its previous position must be one above its current
        // one. With al = 6 the first scan sends the values without their low 6 bits and six more
        // follow, 6 to 5 down to 1 to 0, making 7.
        for (int bit = al; bit > 0; --bit)
            script.push_back({1, {0, 0, 0, 0}, k, k, bit, bit - 1});
        left -= here;
    }
    return script;
}

} // namespace

std::vector<uint8_t> MakeJPEG(int width, int height, const std::vector<uint8_t>& rgb, int quality, int scans)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory with malloc and grows it as needed, which is
    // why it is released with free below.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    std::vector<uint8_t> grey;
    // Declared at function level because cinfo keeps a pointer into it until compression has
    // finished.
    std::vector<jpeg_scan_info> script;
    if (scans > 1) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        // The red channel alone serves as grey, since the scan script describes a single
        // component.
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            grey.push_back(rgb[i]);
    } else {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
    }
    // Derives its settings from the input colour space, so that must be set first. It also resets
    // the quality and scan settings, so those come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (scans == 1) {
        jpeg_simple_progression(&cinfo);
    } else if (scans > 1) {
        script = ScanScript(scans);
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const int components = cinfo.input_components;
    const uint8_t* source = scans > 1 ? grey.data() : rgb.data();
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg wants a non-const row but only reads it. jpeg_write_scanlines advances
        // next_scanline, which moves both this offset and the loop.
        JSAMPROW row = const_cast<uint8_t*>(source) + static_cast<size_t>(cinfo.next_scanline) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only once jpeg_finish_compress has flushed the output, and the
    // copy must be taken before the free.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> WithPNGSize(std::vector<uint8_t> png, uint32_t width, uint32_t height)
{
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4) ... CRC after 13 data bytes.
    auto put = [&](size_t at, uint32_t v) {
        // PNG stores numbers with the high byte first: 8193 is 0x2001 and becomes 00 00 20 01.
        png[at] = uint8_t(v >> 24);
        png[at + 1] = uint8_t(v >> 16);
        png[at + 2] = uint8_t(v >> 8);
        png[at + 3] = uint8_t(v);
    };
    put(16, width);
    put(20, height);
    // The CRC covers the chunk type and its data but not the length: 4 + 13 = 17 bytes from offset
    // 12, ending where the CRC itself starts at 29. With a matching CRC a decoder gets as far as
    // judging the size.
    const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + 12, 17);
    put(29, static_cast<uint32_t>(crc));
    return png;
}

std::vector<uint8_t> WithJPEGSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    // Starts after the two-byte start marker and walks from segment to segment until it meets a
    // frame header.
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xff)
            break;
        const uint8_t marker = jpeg[i + 1];
        const size_t length = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        // Baseline, extended and progressive frames. After marker (2), length (2) and precision
        // (1) come the height and then the width, two bytes each with the high byte first.
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
        // The stored length counts its own two bytes but not the marker: a segment at 2 with
        // length 16 is followed by one at 20.
        i += 2 + length;
    }
    throw std::runtime_error("no frame header");
}

std::vector<uint8_t> PatternRGBA(int width, int height)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            // Different factors for x and y in each channel expose swapped axes or channels: pixel
            // (1, 0) is 7, 45, 103 and pixel (0, 1) is 3, 51, 92. Alpha stays 255, so
            // premultiplying changes nothing.
            p[0] = uint8_t(x * 7 + y * 3);
            p[1] = uint8_t(x * 5 + y * 11 + 40);
            p[2] = uint8_t(x * 13 + y * 2 + 90);
            p[3] = 255;
        }
    return out;
}

} // namespace cocostest
