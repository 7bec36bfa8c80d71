// USB3_MM: the USB 3 instrument class.  It finds and opens the instrument
// through the FX3 driver layer and owns one part per block of the instrument:
//   RegisterChannels  the main and FX3 register channels (RegisterChannels.cpp)
//   ModuleDirectory   the module lists read from the directory (ModuleDirectory.cpp)
//   ConnectorList     the connectors derived from the front ends (Connectors.cpp)
//   TestCatalogue     the device tests of the current image (service/DeviceTests.cpp)
// The FPGA image family is in FpgaImages.cpp; capture, CVI status and timing
// data in capture/; connector bases, link status, EDID/DPCD, source timing,
// CRCs and InfoFrames in link/; the service operations (diagnostics, PD
// controller, memory blocks, device tests) in service/.
//
// Unless a comment says otherwise, each family operation is reached from its
// VKVX_ export with the API lock held, on the caller's thread; the register
// traffic under it holds the channel's semaphore per transaction, so it may
// block for the endpoint time-outs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/Device.h"
#include "usb3/Connectors.h"
#include "usb3/ModuleDirectory.h"
#include "usb3/RegisterChannels.h"
#include "usb3/capture/Staging.h"
#include "usb3/service/DeviceTests.h"

namespace vkvx::usb {
class UsbDriverDevice;
class UsbEndPoint;
}  // namespace vkvx::usb

class USB3_MM : public VKVX_Device {
public:
    using ConnectorEntry = vkvx::usb3::ConnectorEntry;
    using DIR_ENTRY = vkvx::usb3::DIR_ENTRY;

    // The prototype entered into the class registry.
    USB3_MM();
    // Opens the instrument of info in mode (below 0: opened, unconfigured);
    // throws VKVX_Error.
    USB3_MM(const VKVX_DEVICE_INFO& info, int32_t mode, bool checkFirmware);
    ~USB3_MM() override;

    // ---- base class operations ----
    int32_t WorkerStep() override;
    int32_t EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity) override;
    VKVX_Device* CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool checkFirmware) override;
    uint32_t GetDeviceType() const override;
    int32_t GetOperationModes(VKVX_OPERATION_MODE* modes, int32_t capacity) override;
    int32_t SetDeviceOption(int32_t id, int32_t value) override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t GetFrame(VKVX_FRAME* frame) override;
    int32_t GetFrameInfo(VKVX_FRAME_INFO* info) override;
    int32_t GetTimingData(int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity) override;
    bool GetFirmwareVersion(uint16_t* major, uint16_t* minor, uint16_t* build, int32_t image,
                            uint16_t* code) override;
    int32_t EnumConnectors(uint32_t* connectors, int32_t capacity) override;
    int32_t SelectConnector(int32_t connector) override;
    int32_t GetDeviceCaps(uint32_t* caps, int32_t capacity) override;
    int32_t WriteRegister(int32_t address, uint32_t* values, int32_t count) override;
    int32_t ReadRegister(int32_t address, uint32_t* values, int32_t count) override;
    // Timing and connector state (capture/ConnectorState.cpp).
    bool IsInterlaced() override;
    int32_t GetConnectorAddress(int32_t connector) override;
    int32_t GetCVIAddress(int32_t connector) override;
    // The audio format of the stream's next packet header (capture/Capture.cpp).
    int32_t GetAudioInfo(VKVX_AUDIO_INFO* info) override;
    // Raw read of the video (address 0) or audio stream (capture/Capture.cpp).
    int32_t ReadBulk(int32_t address, uint8_t* buffer, int32_t length) override;

    // ---- operations of the USB 3 family ----
    // VKVX_WriteData: DWRITE of length words on the main channel.  0; -5 not
    // open; -8 length below 1 or no data; -23.
    virtual int32_t WriteData(int32_t address, const void* data, int32_t length);
    // VKVX_ReInitDevice: switches to image, then reads the directory and the
    // connectors again.  Blocks for seconds.  0; -21 when the switch fails;
    // -5 when the directory or the connectors cannot be read afterwards.
    virtual int32_t ReInit(int32_t image, bool flag);
    // The image switch itself (also run by the open): loads image into every
    // image control module (skipped where it is current, unless force).
    // Blocks at least 2.25 s per module switched.  0 or the device-test
    // catalogue's status; -5, -8, -20, -23 (see FpgaImages.cpp).
    int32_t reInitImage(int32_t image, bool force);

    // Link family (VKVX_GetConnectorState, VKVX_DP_*): connector state
    // (capture/ConnectorState.cpp), main link and hot-plug (link/Link.cpp), DPCD and EDID
    // (link/EdidDpcd.cpp), source timing (link/SourceTiming.cpp).
    virtual int32_t GetConnectorState(int32_t connector, VKVX_CONNECTOR_STATE* state);
    virtual int32_t GetMainLinkStatus(int32_t connector, VKVX_LINK_STATUS* status);
    virtual int32_t GetMainLinkSetup(int32_t connector, VKVX_LINK_SETUP* setup);
    virtual int32_t SetMainLinkSetup(int32_t connector, const VKVX_LINK_SETUP* setup);
    virtual int32_t GetHPDStatus(int32_t connector);
    virtual int32_t SetHPDStatus(int32_t connector, uint32_t state);
    virtual int32_t ReadDPCD(int32_t connector, uint32_t address, int32_t count, uint8_t* data);
    virtual int32_t WriteDPCD(int32_t connector, uint32_t address, int32_t count, const uint8_t* data);
    // VKVX_DP_ReadEDIDex, and VKVX_DP_ReadEDID with block 0 and 50 ms.
    virtual int32_t ReadEDID(int32_t connector, uint32_t block, int32_t timeout_ms, int32_t count, uint8_t* data);
    virtual int32_t WriteEDID(int32_t connector, uint32_t block, int32_t count, const uint8_t* data);
    virtual int32_t GetCurrentTiming(int32_t connector, VKVX_DP_TIMING* timings);
    virtual int32_t SetCurrentTiming(int32_t connector, const VKVX_DP_TIMING* timing, uint32_t frame_rate);
    // Output test pattern generators (VKVX_TPG_*; link/SourceTiming.cpp).
    virtual int32_t TPG_SelectPattern(int32_t connector, int32_t stream, int32_t pattern);
    virtual int32_t TPG_SetPatternParameters(int32_t connector, int32_t stream, uint32_t a, uint32_t b, uint32_t c);
    // CRCs, capture state and InfoFrames (VKVX_GetCurrentCRC, VKVX_DP_*CaptureState,
    // VKVX_DP_ReadCaptureData, VKVX_CRC_*, VKVX_ARC_Control, VKVX_IF_*;
    // link/CrcInfoFrames.cpp).  IF_Available and IF_Updated receive a bitmap
    // the export has checked (4 bytes or more) and check its 32 bytes
    // themselves.  GetDPCurrentCrc waits up to 2 s for the
    // device's CRC data (-22 after that).
    virtual int32_t GetDPCurrentCrc(int32_t connector, VKVX_CRC_RECORD* records, int32_t count);
    virtual int32_t SetDPCaptureState(int32_t connector, int32_t feature, int32_t enable);
    virtual int32_t GetDPCaptureState(int32_t connector, int32_t feature, int32_t* state);
    virtual int32_t ReadCaptureData(int32_t connector, int32_t kind, int32_t length, void* data);
    virtual int32_t CRC_Configure(const uint32_t* config, VKVX_CRC_RECORD* records, int32_t count);
    virtual int32_t CRC_Read(VKVX_CRC_RECORD* records, int32_t count);
    virtual int32_t CRC_Stop();
    virtual int32_t ARC_Control(int32_t connector, int32_t value18, int32_t value19);
    virtual int32_t IF_Available(int32_t connector, uint8_t* bitmap, int32_t length);
    virtual int32_t IF_Updated(int32_t connector, uint8_t* bitmap, int32_t length);
    virtual int32_t IF_Read(int32_t connector, int32_t type, uint8_t* buffer, int32_t size);
    // VKVX_SetTerminalSink: stores the library-wide sink of device text
    // messages (null: they are logged); 0.  Never blocks.
    virtual int32_t SetTerminalSink(VKVX_TERMINAL_SINK sink);
    // Service family (service/).  Diagnostics (Diagnostics.cpp):
    // GetDiagnosticInfo writes at most length bytes of the version text; 0, -1
    // when the FX3 channel does not answer, -8 null text or negative length.
    // Blocks for many register reads (seconds per image when the image header
    // cannot be read and the images are loaded in turn).  USB_COM_Check: one
    // word read of FX3_VERSION; 0 or -23.
    virtual int32_t GetDiagnosticInfo(char* text, int32_t length);
    virtual int32_t USB_COM_Check();
    // Device tests (DeviceTests.cpp; VKVX_DTest_*, VKVX_DTest_Run passes no
    // input).  A test identifier not in the catalogue gives -8 (GetConfig,
    // RunEx) or -18 (GetPort).  Names, logs and results never exceed the
    // caller's buffer.
    virtual int32_t DTest_Enumerate(uint32_t* tests, int32_t capacity);
    virtual int32_t DTest_GetName(int32_t test, char* name, int32_t length);
    virtual int32_t DTest_GetPort(int32_t test);
    virtual int32_t DTest_GetConfig(int32_t test, void* buffer, int32_t* size);
    virtual int32_t DTest_RunEx(int32_t test, const void* config, int32_t configSize, const void* input,
                                int32_t inputSize);
    virtual int32_t DTest_Stop();
    virtual int32_t DTest_Reset();
    virtual int32_t DTest_GetStatus();
    virtual int32_t DTest_ReadLog(void* buffer, int32_t size);
    virtual int32_t DTest_ReadData(void* buffer, int32_t size);
    // PD controller (PdController.cpp): selectors 0x600 to 0x60C; an unknown
    // selector, an unmapped value or a null value gives -8 without traffic.
    virtual int32_t PDC_Read(int32_t reg, uint32_t* data, int32_t count);
    virtual int32_t PDC_Write(int32_t reg, const uint32_t* data, int32_t count);
    // Memory blocks (MemoryBlocks.cpp; VKVX_Mem_*): called under the memory
    // lock, not the API lock, so they may run beside any other operation;
    // they touch only the register channels and the model name.  Mem_Layout
    // takes length block lengths (u32, bytes) at layout; Mem_Load fills block
    // in 12288-byte chunks.  0 (-8 for a null or negative argument);
    // Mem_Total: the total memory word, 0 when unreadable.
    virtual int32_t Mem_Layout(void* layout, int32_t length);
    virtual int32_t Mem_Total();
    virtual int32_t Mem_Load(int32_t block, const void* data, int32_t length);

    // ---- register access: the register channels' operations (RegisterChannels.h) ----
    // Safe from any thread; each holds its channel's semaphore per transaction.
    int32_t ReadFifo(int32_t address, void* buffer, uint32_t* bytes);
    int32_t WriteFifo(int32_t address, const void* buffer, uint32_t bytes);
    int32_t WriteFX3(int32_t address, uint32_t* values, int32_t count);
    int32_t ReadFX3(int32_t address, uint32_t* values, int32_t count);
    bool ReadWord(uint32_t address, uint32_t* value);
    // Always -6: these instruments take no firmware upload.
    int32_t UploadFirmware();

    // ---- discovery, open and configuration (under the API lock or inside
    // construction) ----
    // Opens the instrument of the wanted serial, recovering one that does not
    // answer (FPGA reset, image load, port reset).  Blocks for seconds.
    bool OpenDeviceByName();
    // Reads the module directory (ModuleDirectory::read).
    bool Autoconfigure(bool reduced);
    // Rebuilds the connector list by the model's front-end rules
    // (ConnectorList::build); version: the soft processor's firmware version.
    bool InitConnectors(uint32_t* version);
    // The image header (16 words): the image count, 0 when a read fails.
    uint32_t LoadCumulativeFPGAHeader(uint32_t header[16]);

    const std::vector<ConnectorEntry>& connectors() const { return connectors_.entries(); }
    const vkvx::usb3::ModuleDirectory& directory() const { return directory_; }
    vkvx::usb::UsbDriverDevice* driverDevice() const { return usb_.get(); }

    // Capture (capture/Capture.cpp), reached from DeliverFrame without the API lock,
    // on the one thread that owns the device's capture.
    int32_t SetFrameCount(int32_t count);

private:
    // The register base of connector's block by the model's rule; 0 when the
    // instrument has no such connector (link/Link.cpp).
    uint32_t getConnectorBase(int32_t connector);
    // The capture video input check of connector: 0, -5 no DSB, -23, -24 no
    // signal or no lock; refreshes the interlace and 0x4 flags
    // (capture/ConnectorState.cpp).
    int32_t CheckCviStatus(int32_t connector);

    // Capture: the video frame and audio frame reads, the transfer-start
    // wait, the header search and the stream drain (capture/Capture.cpp).
    int32_t getVideoFrame(VKVX_FRAME* frame);
    int32_t getAudioFrame(VKVX_FRAME* frame);
    int32_t readAudioInfo(VKVX_AUDIO_INFO* info);
    int32_t waitTransferStart();
    using Staging = vkvx::usb3::capture::Staging;
    int32_t frameSyncScan(Staging& staging, bool video);
    void drain(vkvx::usb::UsbEndPoint* endpoint);

    bool hasDevice() const;
    bool findEndpoints();
    bool isModel(const char* name, bool prefixOnly) const;
    // The device-test catalogue load (open, image switch): 0 or the status of
    // the last set selection read back (service/DeviceTests.cpp).
    int32_t loadTestCatalogue();
    // Loads the content files of test id from the data folder into memory
    // blocks 1 on; 0, or -8 / -35 for a content file that is too large, not a
    // regular file or unreadable (then nothing is loaded).
    int32_t loadContentFiles(uint32_t id);
    // The end (byte address) of the memory blocks that Mem_Layout would lay
    // out for these lengths.
    uint64_t memLayoutEnd(const uint32_t* lengths, int32_t count) const;

    char wantedSerial_[17] = {};
    char modelName_[65] = {};
    uint8_t modelIndex_ = 0;
    std::unique_ptr<vkvx::usb::UsbDriverDevice> usb_;
    vkvx::usb::UsbEndPoint* videoIn_ = nullptr;
    vkvx::usb::UsbEndPoint* audioIn_ = nullptr;
    vkvx::usb3::RegisterChannels channels_{usb_};
    vkvx::usb3::ModuleDirectory directory_;
    vkvx::usb3::ConnectorList connectors_;
    vkvx::usb3::TestCatalogue tests_;
    uint32_t transferSize_ = 65536;
    // The image header last read for the package version, which the
    // per-image version queries use: kept per device, so that one
    // instrument never reports another's images.
    // Capture state (capture/Capture.cpp).  The flags are plain fields that the
    // capture path and the connector-state queries both refresh.
    std::atomic<uint32_t> encoding_{0};
    bool rawData_ = false;
    bool captureMode_ = false;
    uint32_t tpgWidth_ = 0, tpgHeight_ = 0;
    int32_t currentConnector_ = 0;
    bool currentTpg_ = false;
    int32_t frameCount_ = 100;
    uint32_t audioSamplesPerFrame_ = 8192;
    uint32_t audioAttributes_ = 0;
    uint32_t nextVideoFrame_ = 0, nextAudioPacket_ = 0;
    std::atomic<bool> interlaced_{false};
    std::atomic<bool> flag4_{false};
    std::unique_ptr<Staging> video_, audio_;
    VKVX_FRAME_INFO storedFrameInfo_{};
    VKVX_AUDIO_INFO storedAudioInfo_{};
    // Held by a frame read and by capture start and stop, so that stopping
    // never empties a staging buffer under a frame read of another thread.
    std::mutex captureMutex_;
    std::mutex headerMutex_;
    uint32_t header_[16] = {};
    uint32_t headerCount_ = 0;
};
