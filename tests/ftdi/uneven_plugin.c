/* A plugin serving "KVX-E LV A" whose mode and firmware counts differ (two
 * modes, one firmware record naming "MB01"): the library lists none of its
 * modes, so none of its records may stand for a mode either. */
#include <string.h>

#define VKVX_RECORDS_ONLY
#include "vkvx/vkvx.h"

static VKVX_OPERATION_MODE modes[2];
static VKVX_FIRMWARE_IMAGE firmware[1] = {{"MB01", 0, 0, 0, 0}};

__attribute__((visibility("default"))) const char* VKVX_InitPlugin(void) { return "KVX-E LV A"; }

__attribute__((visibility("default"))) VKVX_OPERATION_MODE* VKVX_GetAdditionalMode(int32_t* count)
{
    memset(modes, 0, sizeof modes);
    strcpy(modes[0].Name, "Uneven one");
    strcpy(modes[1].Name, "Uneven two");
    *count = 2;
    return modes;
}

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
