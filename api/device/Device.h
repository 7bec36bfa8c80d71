// VKVX_Device: the abstract base of every instrument class.  The exports call
// its virtual operations; the base supplies buffers, frame delivery, options,
// the worker thread and default answers for what a class does not offer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Semaphore.h"
#include "transport/ftdi/FtdiTypes.h"
#include "vkvx/vkvx.h"

class VKVX_Plugin;
class JtagPlayer;
namespace vkvx {
class InUseLock;
}

class VKVX_Device {
public:
    VKVX_Device();
    VKVX_Device(const VKVX_Device&) = delete;
    VKVX_Device& operator=(const VKVX_Device&) = delete;

    // ---- virtual operations, in slot order ---------------------------------
    // Unless a comment says otherwise an operation runs on the caller's thread
    // of the export named, with the API lock held, and returns 0 or a count on
    // success and a negative status on failure.  "Blocks" means it waits on
    // the instrument (transfers, time-outs, sleeps).

    // The worker thread, once when it starts (no lock); logs its start.
    virtual void WorkerStarted();
    // The worker thread, once per request that the frame delivery posts (no
    // API lock; the caller of VKVX_GetFrame waits for it).  Blocks; a status.
    virtual int32_t WorkerStep() = 0;
    // VKVX_EnumDevices, on the prototype: writes at most capacity records (none
    // when devices is null); returns how many devices of the class exist (may
    // exceed capacity); negative: the class failed to enumerate.  May block.
    virtual int32_t EnumDevices(VKVX_DEVICE_INFO* devices, int32_t capacity) = 0;
    // FTDI classes while opening a device or its sync chain (API lock held):
    // resets and synchronises an MPSSE channel (FtdiRegisters.cpp).  Blocks
    // (50 ms and more per try, up to 6 tries); 0, or -17.
    virtual int32_t ResetAndSynchDevice(FT_HANDLE channel);
    // VKVX_OpenDevice (API lock and the serial's in-use lock held),
    // VKVX_EnumOperationModes (mode -1: an object that only answers
    // GetOperationModes), a master opening its slaves; on the prototype.
    // Blocks while the instrument opens; a new object, or throws VKVX_Error.
    virtual VKVX_Device* CreateDevice(const VKVX_DEVICE_INFO& info, int32_t mode, bool checkFirmware) = 0;
    // Any thread, any time (also at registration while the library loads);
    // the class's type code.  Never blocks.
    virtual uint32_t GetDeviceType() const = 0;
    // VKVX_CloseDevice (API lock held), the last VKVX_CleanUp (no lock), the
    // end of VKVX_EnumOperationModes, a master's destructor (its slaves): ends
    // all activity and closes the channels; may block until the worker ends.
    virtual ~VKVX_Device();
    // VKVX_AllocateFrameBuffers: sizes from GetFrameInfo, element size from the
    // colour mode; 0, GetFrameInfo's status, -8, -11 (colour mode), -19 (memory).
    virtual int32_t AllocateFrameBuffers(VKVX_FRAME* frames, int32_t count);
    // VKVX_AllocateAudioBuffers: sizes from GetAudioInfo; 0, its status, -8, -19 (memory).
    virtual int32_t AllocateAudioBuffers(VKVX_FRAME* frames, int32_t count);
    // VKVX_FreeFrameBuffers: frees and clears the records; 0 or -8.
    virtual int32_t FreeFrameBuffers(VKVX_FRAME* frames, int32_t count);
    // FTDI open sequence (API lock held): programs the FPGAs for mode through
    // the JTAG player.  Blocks for seconds; 0, -7, -20, -21.
    virtual int32_t ProgramFirmware(JtagPlayer* player, int32_t mode);
    // VKVX_EnumOperationModes on a mode -1 object (API lock and in-use lock
    // held): writes at most capacity modes; returns the number of modes, or -7, -8.
    // May block to read versions from the instrument.
    virtual int32_t GetOperationModes(VKVX_OPERATION_MODE* modes, int32_t capacity);
    // VKVX_GetFrame, without the API lock (the handle lookup holds the open
    // devices' reader lock only): GetFrame, then the plugin's frame
    // processing.  Blocks until a frame or a time-out; GetFrame's status, -8.
    virtual int32_t DeliverFrame(VKVX_FRAME* frame);
    // VKVX_SetOption: the serving plugins' option entry (results ignored),
    // then SetDeviceOption; its status.
    virtual int32_t SetOption(int32_t id, int32_t value);
    // From SetOption: the class's own options; 0 or -8 (unknown ids: class rule).
    virtual int32_t SetDeviceOption(int32_t id, int32_t value) = 0;
    // VKVX_StartCapture / VKVX_StopCapture.  May block while the instrument
    // starts or drains its stream; a status.
    virtual int32_t StartCapture() = 0;
    virtual int32_t StopCapture() = 0;
    // From DeliverFrame, without the API lock, so it may run beside any other
    // operation of the device; one thread owns capture.  Blocks for the
    // frame; 0 or a status (-22 time-out, -28 size, -29 buffer ...).
    virtual int32_t GetFrame(VKVX_FRAME* frame) = 0;
    // VKVX_GetFrameInfo (info checked non-null), AllocateFrameBuffers: the
    // current input's width and height.  May block on the instrument; a status.
    virtual int32_t GetFrameInfo(VKVX_FRAME_INFO* info) = 0;
    // AllocateFrameBuffers: whether frames are interlaced (base: false).
    virtual bool IsInterlaced();
    // VKVX_GetAudioInfo (info checked non-null), AllocateAudioBuffers: the
    // audio format.  May block; base: -6.
    virtual int32_t GetAudioInfo(VKVX_AUDIO_INFO* info);
    // VKVX_GetVideoTimingData: at most capacity timing records of selector;
    // the number of parameters the device has, or a status.  May block.
    virtual int32_t GetTimingData(int32_t selector, VKVX_TIMING_DATA* data, int32_t capacity) = 0;
    // VKVX_GetCombinedVersion (image -1), base GetOperationModes: firmware
    // version of the device or of one image.  May block; false (base) when
    // unknown, then nothing is written.
    virtual bool GetFirmwareVersion(uint16_t* major, uint16_t* minor, uint16_t* build, int32_t image,
                                    uint16_t* code);
    // VKVX_EnumConnectors: copies at most capacity connector types (none when
    // null); returns the number of connectors.  Never blocks.
    virtual int32_t EnumConnectors(uint32_t* connectors, int32_t capacity) = 0;
    // VKVX_SelectConnector: the connector the next capture uses; a status.
    virtual int32_t SelectConnector(int32_t connector) = 0;
    // VKVX_GetDeviceCaps: copies at most capacity capability codes; returns
    // their number (base: code 1 only).  Never blocks.
    virtual int32_t GetDeviceCaps(uint32_t* caps, int32_t capacity);
    // VKVX_WriteRegister / VKVX_ReadRegister (also the class's own register
    // traffic, from any thread).  Blocks on the transfer; 0 or a count, or a
    // status (base: FTDI register packet, count other than 1: -8).
    virtual int32_t WriteRegister(int32_t address, uint32_t* values, int32_t count);
    virtual int32_t ReadRegister(int32_t address, uint32_t* values, int32_t count);
    // VKVX_GetConnectorAddress / VKVX_GetCVIAddress: a register base, or a
    // status (base: -6).  May block.
    virtual int32_t GetConnectorAddress(int32_t connector);
    virtual int32_t GetCVIAddress(int32_t index);
    // VKVX_ReadBulk: one raw read of a stream; bytes read or a status (base:
    // -6).  Blocks for the transfer.
    virtual int32_t ReadBulk(int32_t address, uint8_t* buffer, int32_t length);

    // ---- framework helpers --------------------------------------------------
    const char* serialNumber() const { return serial_; }
    const char* description() const { return description_; }
    uint8_t revision() const { return revision_; }
    int32_t colourMode() const { return colourMode_.load(std::memory_order_relaxed); }
    int32_t timeoutMs() const { return timeout_.load(std::memory_order_relaxed); }
    VKVX_Plugin* plugin() const { return plugin_; }
    void setPlugin(VKVX_Plugin* p) { plugin_ = p; }
    const std::vector<VKVX_Device*>& slaves() const { return slaves_; }

    // The in-use lock taken by VKVX_OpenDevice; released before destruction.
    void attachInUseLock(vkvx::InUseLock* lock) { inUseLock_ = lock; }
    void releaseInUseLock();

protected:
    // Copies serial number, description and revision of info.
    void copyIdentity(const VKVX_DEVICE_INFO& info);
    void setColourMode(int32_t mode) { colourMode_.store(mode, std::memory_order_relaxed); }
    void setTimeoutMs(int32_t ms) { timeout_.store(ms, std::memory_order_relaxed); }
    void addSlave(VKVX_Device* slave) { slaves_.push_back(slave); }
    // Destroys the slave objects (each shuts down its own worker).
    void destroySlaves();

    // FTDI register helpers over the data channel (FtdiRegisters.cpp; the
    // rules are those of device/FtdiRegisters.h).  Without a data channel
    // the transfers fail (4, or -23).
    int32_t writeFpgaRegister(uint16_t reg, uint8_t select, uint32_t value);   // 0 or 4
    int32_t readFpgaRegister(uint16_t reg, uint8_t select, uint32_t* value);   // 0 or 4
    // Polls until value & mask is nonzero, up to the device time-out: 0, -22, -23.
    int32_t waitRegisterBits(uint16_t reg, uint8_t select, uint32_t mask, uint32_t* value);
    int32_t modifyRegisterBits(uint16_t reg, int width, int shift, uint32_t value);  // 0 or -23
    int32_t armFpgas(uint8_t mask);  // 0 or -23
    // Frame done on this device's data channel, then on each slave's: 0 or -23.
    int32_t frameDone();
    // The data channel's set-up after its open; the FT_SetTimeouts status.
    uint32_t setUpDataChannel();
    // The control channel's MPSSE set-up after ResetAndSynchDevice: FT_OK
    // or a D2XX status (a short write counts as FT_IO_ERROR).
    int32_t ConfigureFTDIPort(FT_HANDLE channel);

    // Worker thread: created after the instrument is open.
    void startWorker();
    // Ends the worker thread: sets the stop flag, posts the request once,
    // waits for the thread and destroys the semaphores.  Idempotent.
    void stopWorker();
    bool workerRunning() const { return worker_.joinable(); }
    // One frame request over this device and its slaves: posts every request
    // semaphore, waits for every done semaphore in order, and returns the
    // master's negative result, else the first negative slave result, else 0.
    int32_t runWorkersOnChain();

    uint8_t* rawBuffer_ = nullptr;
    FT_HANDLE dataChannel_ = nullptr;
    FT_HANDLE controlChannel_ = nullptr;

private:
    void workerLoop();

    std::atomic<int32_t> colourMode_{1};
    char serial_[17] = {};
    char description_[65] = {};
    uint8_t revision_ = 0;
    std::atomic<uint32_t> stopFlag_{0};
    std::unique_ptr<vkvx::Semaphore> requestSem_;
    std::unique_ptr<vkvx::Semaphore> doneSem_;
    std::thread worker_;
    std::atomic<int32_t> timeout_{500};
    int32_t workerResult_ = 0;
    VKVX_Plugin* plugin_ = nullptr;
    std::vector<VKVX_Device*> slaves_;
    vkvx::InUseLock* inUseLock_ = nullptr;
};
