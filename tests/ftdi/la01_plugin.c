/* A plugin serving "KVX-E LV A" with one mode whose firmware record names
 * the built-in "LA01" image by its Id alone (no chain description, no
 * image): the library completes the record from its own table. */
#include <string.h>

#define VKVX_RECORDS_ONLY
#include "vkvx/vkvx.h"

static VKVX_OPERATION_MODE modes[1];
static VKVX_FIRMWARE_IMAGE firmware[1] = {{"LA01", 0, 0, 0, 0}};

__attribute__((visibility("default"))) const char* VKVX_InitPlugin(void) { return "KVX-E LV A"; }

__attribute__((visibility("default"))) VKVX_OPERATION_MODE* VKVX_GetAdditionalMode(int32_t* count)
{
    memset(modes, 0, sizeof modes);
    strcpy(modes[0].Name, "LA01 by name");
    modes[0].ModeType = 1;
    *count = 1;
    return modes;
}

/* The same records on every call: what the library completes stays. */
__attribute__((visibility("default"))) VKVX_FIRMWARE_IMAGE* VKVX_GetFirmware(int32_t* count)
{
    *count = 1;
    return firmware;
}

__attribute__((visibility("default"))) int32_t VKVX_ProcessFrame(VKVX_FRAME* frame)
{
    (void)frame;
    return 0;
}
