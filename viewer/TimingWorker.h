// TimingWorkerClass (unit TimingWorkerUnit) runs a timing measurement: the
// device delivers, per lane, a block of timing values measured on the
// incoming video (sync and data-enable widths with their minimum and maximum,
// frame rate, totals, porches, colour CRCs, bit activity).  The worker reads
// these blocks continuously for every lane of every chained device into its
// value table; the main window shows the table in its timing grids and, about
// once a second, runs the evaluation step: a lane-to-lane test (chosen values
// equal on all lanes) and a time-stability test (chosen values as they were at
// the end of a warm-up period).
//
// Threads: the worker thread reads the device and writes one channel's row of
// the value table at a time under the table lock; the main thread reads the
// table, runs the evaluation step and the two tests under the same lock, so
// one refresh sees whole rows.  The pause flag is an atomic, the result text
// is guarded by its own mutex; the test clock and the reference lists belong
// to the main thread.  The test settings are process-wide and written only by
// the main thread.
#pragma once

#include <QString>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Workers.h"

class QWidget;

namespace kvx {

// Parameter ids 0 to 56 have key names and are the valid test parameters.
constexpr int32_t kTimingKeyCount = 57;
// Derived parameters, computed from the values of one lane.
constexpr int32_t kTimingDerivedFirst = 58;
constexpr int32_t kTimingDerivedLast = 63;
// Largest number of values per lane the viewer takes from a device.
constexpr int32_t kMaxTimingParameters = 1024;

// Key name of a parameter id ("TSTAMP", "FRAME_RATE", ...); empty for ids
// without a key.
QString timingKey(int32_t id);
// Row caption of a derived id ("HTotal (Calculated)", ...); empty otherwise.
QString timingDerivedCaption(int32_t id);

// Texts of the timing page (v: the value of the id on one lane).
QString timingValueText(int32_t id, uint32_t v);
// "---" (bit 31 of va), "XXX" (bit 30), otherwise "a (min, max)".
QString timingMinMaxText(uint32_t va, uint32_t vmin, uint32_t vmax);
// "low 16 bits, high 16 bits".
QString timingPairText(uint32_t v);

// Process-wide settings of the two tests, shared by all timing workers.
struct TimingTestSettings {
    std::vector<int32_t> laneToLane;  // ids 0 to 56, in order
    std::vector<int32_t> time;        // ids 0 to 56, in order
    int32_t warmUp = 3;               // seconds
    int32_t duration = 10;            // seconds
};
const TimingTestSettings& timingTestSettings();

// A whole decimal integer (optional sign, digits, 32 bits); false otherwise.
bool parseTimingInteger(const QString& text, int32_t* value);

// Test configuration: both lists are emptied and refilled from the texts
// (tokens separated by ",", ";" or blanks); an id outside 0 to 56 is reported
// with the message "Invalid parameter number " and skipped.  A token that is
// not a decimal integer is reported as a conversion error and ends the
// configuration there (false; warm-up and duration are then not stored).
bool configureTimingTests(const QString& laneText, const QString& timeText, int32_t warmUp, int32_t duration,
                          QWidget* parent);

class TimingWorkerClass : public WorkerClass {
    Q_OBJECT
public:
    // parameters: P, the count the device reported; the channel count is the
    // lane count (option 6 of the list) x devices in the chain.  The worker
    // starts measuring (its thread runs) when construction ends.
    TimingWorkerClass(VKVX_HANDLE handle, int32_t parameters, const OptionList& options, int32_t devices,
                      uint32_t deviceType, WorkerHost* host);
    ~TimingWorkerClass() override;

    // Pause toggle (main thread): returns the new paused state.  Resuming
    // starts the warm-up again.  Once the reading has ended (stopped, or a
    // reading error) the worker stays paused.
    bool togglePause();
    bool paused() const { return paused_.load(); }
    // The reading loop has ended (the device is stopped).
    bool readingEnded() const { return ended_.load(); }

    int32_t parameters() const { return parameters_; }
    int32_t channels() const { return channels_; }
    int32_t devices() const { return devices_; }
    QString resultText() const;
    // Main thread: INT_MAX while (re)started, then the seconds from -warm-up.
    int32_t testClock() const { return testClock_; }
    // Blocks of values read with success since the start (all channels).
    int64_t blocksRead() const { return blocksRead_.load(); }

    // The table lock: value(), the evaluation step and the tests expect it
    // held by the caller.
    std::unique_lock<std::mutex> lockTable() const { return std::unique_lock<std::mutex>(tableMutex_); }
    // Last value of a parameter on a channel (0 to channels - 1), the derived
    // ids 58 to 63 included; 0 for an id the device does not deliver.
    int32_t value(int32_t channel, int32_t id) const;
    // The same, taking the table lock itself.
    int32_t lockedValue(int32_t channel, int32_t id) const;

    // About once a second, on the main thread under the table lock: advances
    // the test clock, sets the result text and runs both tests; true when
    // both passed (also while paused, when nothing is run).
    virtual bool evaluationStep();
    virtual bool timeStabilityTest();
    virtual bool laneToLaneTest();

protected:
    void run() override;

private:
    int32_t raw(int32_t channel, int32_t id) const;
    int32_t derived(int32_t channel, int32_t id) const;
    void setResultText(const QString& text);
    void takeReferences();

    int32_t parameters_;
    int32_t channels_;
    int32_t devices_;
    std::atomic<bool> paused_{true};
    std::atomic<bool> ended_{false};
    std::atomic<int64_t> blocksRead_{0};

    mutable std::mutex tableMutex_;
    std::vector<int32_t> table_;  // channels x parameters
    std::vector<VKVX_TIMING_DATA> reading_;

    // Main thread only.
    int32_t testClock_ = INT_MAX;
    std::vector<std::vector<int32_t>> references_;
    std::vector<int32_t> referenceIds_;  // the time list the references were taken for
    bool referencesTaken_ = false;

    mutable std::mutex resultMutex_;
    QString result_;
};

}  // namespace kvx
