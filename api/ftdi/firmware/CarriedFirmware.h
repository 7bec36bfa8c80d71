// The firmware blobs the library carries for its FTDI instruments: two JTAG
// chain descriptions and one configuration image per firmware identifier,
// each packed in the blob container (Blob.h).  They are made at build time
// by the generator in gen/ (see gen/README.md for the image layout) and
// compiled into the library's initialised data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkvx::firmware {

struct CarriedBlob {
    const uint8_t* data;
    size_t size;
};

struct CarriedImage {
    char id[5];        // firmware identifier, "LA01" ...
    CarriedBlob blob;
};

// The chain description of the LVDS and mini-LVDS instruments (427 bytes
// unpacked) and that of the V-by-One instruments (669 bytes unpacked).
extern const CarriedBlob kCarriedLvdsChain;
extern const CarriedBlob kCarriedVx1Chain;
// One configuration image (510856 bytes unpacked) per identifier.
extern const CarriedImage kCarriedImages[];
extern const size_t kCarriedImageCount;

// The image of a 4-character identifier, or null.
const CarriedBlob* carriedImage(const char* id);

}  // namespace vkvx::firmware
