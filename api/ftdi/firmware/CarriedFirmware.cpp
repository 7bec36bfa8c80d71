/*
 * Finds a carried configuration image by comparing the first four characters of id with each table
 * entry; returns null when none matches.
 */
#include "ftdi/firmware/CarriedFirmware.h"

#include <cstring>

namespace vkvx::firmware {

const CarriedBlob* carriedImage(const char* id)
{
    for (size_t i = 0; i < kCarriedImageCount; ++i) {
        if (std::memcmp(kCarriedImages[i].id, id, 4) == 0) {
            return &kCarriedImages[i].blob;
        }
    }
    return nullptr;
}

}  // namespace vkvx::firmware
