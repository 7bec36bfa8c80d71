/*
 * Turns the per-lane timing blocks a device delivers into page texts and test results. Free
 * functions map parameter ids to key names, captions and texts, and parse the test configuration
 * into one process-wide settings record. TimingWorkerClass reads every channel's block on its own
 * thread into a channels × parameters table. The main thread derives ids 58 to 63 from that table,
 * and each evaluation step advances a test clock from minus the warm-up and runs the lane-to-lane
 * and time-stability tests. The constructor sizes all buffers before it starts the thread.
 */
#include "TimingWorker.h"

#include <QRegularExpression>
#include <algorithm>

#include "ApiBinding.h"
#include "Dialogs.h"

namespace kvx {
namespace {

// Indexed by parameter id, so the order must match the ids that timingValueText and derived()
// switch on, e.g. 17 DE_HIGH, 20 DE_LOW_HBLANK, 23 DE_LOW_VBLANK and 29 FRAME_TOTAL.
const char* const kKeys[kTimingKeyCount] = {
    "TSTAMP",          "FRAME_RATE",        "FRAME_RATE_MIN",      "FRAME_RATE_MAX",    "VIDCLK_MINMAX",
    "VS_HIGH",         "VS_HIGH_MIN",       "VS_HIGH_MAX",         "VS_LOW",            "VS_LOW_MIN",
    "VS_LOW_MAX",      "HS_HIGH",           "HS_HIGH_MIN",         "HS_HIGH_MAX",       "HS_LOW",
    "HS_LOW_MIN",      "HS_LOW_MAX",        "DE_HIGH",             "DE_HIGH_MIN",       "DE_HIGH_MAX",
    "DE_LOW_HBLANK",   "DE_LOW_HBLANK_MIN", "DE_LOW_HBLANK_MAX",   "DE_LOW_VBLANK",     "DE_LOW_VBLANK_MIN",
    "DE_LOW_VBLANK_MAX", "HTOTAL",          "HTOTAL_MIN",          "HTOTAL_MAX",        "FRAME_TOTAL",
    "FRAME_TOTAL_MIN", "FRAME_TOTAL_MAX",   "HBPORCH",             "HBPORCH_MINMAX",    "HFPORCH",
    "HFPORCH_MINMAX",  "VS_DE_BPORCH",      "VS_DE_BPORCH_MINMAX", "VS_DE_FPORCH",      "VS_DE_FPORCH_MINMAX",
    "VSYNC_VACT",      "VFPORCH_VBPORCH",   "CRC_RED",             "CRC_GREEN",         "CRC_BLUE",
    "CRC_COUNT_RED",   "CRC_COUNT_GREEN",   "CRC_COUNT_BLUE",      "CRC_COUNT_TOTAL",   "CRC_COUNT_FRAMES",
    "BIT_ACTIVITY_RG", "BIT_ACTIVITY_B",    "GRABBED_RG",          "GRABBED_B",         "RED_MINMAX",
    "GREEN_MINMAX",    "BLUE_MINMAX"};

// Entry k is the caption of derived id 58 + k.
const char* const kDerivedCaptions[kTimingDerivedLast - kTimingDerivedFirst + 1] = {
    "HTotal (Calculated)", "HActive (Calculated)", "HBlank (Calculated)",
    "VTotal (Calculated)", "VBlank (Calculated)",  "VActive (Calculated)"};

constexpr int32_t kOptionLanes = 6;

// Written by configureTimingTests and read by the evaluation step of every worker; until the first
// configuration it holds the struct's defaults.
TimingTestSettings g_settings;

QString dec(uint32_t v) { return QString::number(v); }

// v in upper-case hexadecimal with at least `digits` digits.
QString hex(uint32_t v, int digits) { return QString::number(v, 16).toUpper().rightJustified(digits, '0'); }

// A real number as the page shows it: general format, 15 significant digits.
QString real(double v) { return QString::number(v, 'g', 15); }

// 32-bit integer arithmetic that wraps like the device's registers.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
// Going through uint32_t makes overflow wrap modulo 2^32 rather than being undefined signed
// overflow; e.g. add(INT32_MAX, 1) gives INT32_MIN.
int32_t add(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Truncating division; the caller excludes a zero divisor.
int32_t quot(int32_t a, int32_t b) { return b == -1 ? sub(0, a) : a / b; }

}  // namespace

QString timingKey(int32_t id) { return id >= 0 && id < kTimingKeyCount ? QString(kKeys[id]) : QString(); }

QString timingDerivedCaption(int32_t id)
{
    return id >= kTimingDerivedFirst && id <= kTimingDerivedLast ? QString(kDerivedCaptions[id - kTimingDerivedFirst])
                                                                 : QString();
}

QString timingMinMaxText(uint32_t va, uint32_t vmin, uint32_t vmax)
{
    // Bit 31 is tested before bit 30, so a value with both bits set shows "---". Otherwise only
    // the low 23 bits of va are shown, and vmin and vmax are shown whole; e.g. va 0x438, vmin 1078
    // and vmax 1082 give "1080 (1078, 1082)".
    if (va & 0x80000000u) {
        return "---";
    }
    if (va & 0x40000000u) {
        return "XXX";
    }
    return dec(va & 0x7FFFFFu) + " (" + dec(vmin) + ", " + dec(vmax) + ")";
}

// The low half comes first: v = 0x00200438 gives "1080, 32".
QString timingPairText(uint32_t v) { return dec(v & 0xFFFFu) + ", " + dec(v >> 16); }

QString timingValueText(int32_t id, uint32_t v)
{
    switch (id) {
    case 0:
        return dec(v & 0x7FFFFFu);
    case 1:
    case 2:
    case 3: {
        // A period counted in units of 10 ns, shown as a rate.
        const uint32_t period = v & 0x7FFFFFFFu;
        // Bit 31 is dropped before the test, and a zero period shows "-" instead of dividing by
        // zero. E.g. a period of 1666667 gives about 59.99999.
        return period == 0 ? QString("-") : real(100000000.0 / period);
    }
    case 4:
        // The two 16-bit halves are shown in tenths, high half first: v = 0x05DC0578 gives "150;
        // 140".
        return real((v >> 16) * 0.1) + "; " + real((v & 0xFFFFu) * 0.1);
    case 5:
    case 8:
    case 11:
    case 14:
    case 17:
    case 20:
    case 23:
    case 29:
    case 30:
    case 32:
    case 34:
    case 36:
    case 38:
        // When bit 31 is clear, the low 27 bits are shown.
        return (v & 0x80000000u) ? QString("<Invalid>") : dec(v & 0x7FFFFFFu);
    case 33:
    case 35:
    case 37:
    case 39:
    case 54:
    case 55:
    case 56:
        // High half first, which is the reverse of the order timingPairText uses.
        return dec(v >> 16) + "; " + dec(v & 0xFFFFu);
    case 40:
    case 41:
        // Each half has its own invalid flag (bit 31 for the high half, bit 15 for the low half),
        // and each number is the 15 bits below its flag.
        return ((v & 0x80000000u) ? QString("<invalid>; ") : dec((v >> 16) & 0x7FFFu) + "; ") +
               ((v & 0x8000u) ? QString("<invalid>") : dec(v & 0x7FFFu));
    case 42:
    case 43:
    case 44:
        return "0x" + hex(v, 8);
    case 50:
        // The high field is all of v >> 16, padded to three hex digits but not masked; the low
        // field is 12 bits wide.
        return "0x" + hex(v >> 16, 3) + ", " + "0x" + hex(v & 0xFFFu, 3);
    case 51:
        return "0x" + hex(v & 0xFFFu, 3);
    case 52:
        return QString((v & 0x80000000u) ? "1, " : "0, ") + dec((v >> 16) & 0x3Fu) + ", " + dec(v & 0x3Fu);
    case 53:
        return QString((v & 0x80000000u) ? "1, " : "0, ") + dec(v & 0x3Fu);
    default:
        if (id >= kTimingDerivedFirst && id <= kTimingDerivedLast) {
            // Derived ids show their low 27 bits; any other id is shown whole, as unsigned
            // decimal.
            return dec(v & 0x7FFFFFFu);
        }
        return dec(v);
    }
}

// ---- test settings -----------------------------------------------------------

const TimingTestSettings& timingTestSettings() { return g_settings; }

bool parseTimingInteger(const QString& text, int32_t* value)
{
    // The pattern admits only an optional sign and decimal digits, so blanks, hex prefixes and
    // other characters fail before toInt runs. *value is left untouched whenever the result is
    // false.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) {
        return false;
    }
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok) {
        return false;  // beyond 32 bits
    }
    *value = v;
    return true;
}

bool configureTimingTests(const QString& laneText, const QString& timeText, int32_t warmUp, int32_t duration,
                          QWidget* parent)
{
    // Both lists are cleared before parsing, so when a bad token ends the call they keep only the
    // ids accepted before it. Empty tokens are skipped ("1,, 2" yields 1 and 2), and duplicate ids
    // are kept.
    static const QRegularExpression separators(QStringLiteral("[,; ]"));
    g_settings.laneToLane.clear();
    g_settings.time.clear();
    for (auto [text, list] : {std::make_pair(&laneText, &g_settings.laneToLane),
                              std::make_pair(&timeText, &g_settings.time)}) {
        for (const QString& token : text->split(separators, Qt::SkipEmptyParts)) {
            int32_t id = 0;
            if (!parseTimingInteger(token, &id)) {
                dialogs().error(parent, QString("'%1' is not a valid integer value").arg(token));
                return false;
            }
            // An out-of-range id is reported and skipped, and parsing goes on with the next token.
            if (id >= 0 && id < kTimingKeyCount) {
                list->push_back(id);
            } else {
                dialogs().information(parent, "Invalid parameter number " + QString::number(id));
            }
        }
    }
    g_settings.warmUp = warmUp;
    g_settings.duration = duration;
    return true;
}

// ---- the worker ----------------------------------------------------------------

TimingWorkerClass::TimingWorkerClass(VKVX_HANDLE handle, int32_t parameters, const OptionList& options,
                                     int32_t devices, uint32_t deviceType, WorkerHost* host)
    : WorkerClass(handle, 0, options, deviceType, host),
      parameters_(std::clamp(parameters, 0, kMaxTimingParameters)),
      channels_(0),
      devices_(std::max(devices, 1))
{
    // laneCount_ comes from option 6 of the list, because the base class was given 0 as the
    // default. A negative count counts as 0, and the product is capped at INT32_MAX; e.g. 4 lanes
    // and 2 devices give 8 channels.
    const int64_t channels = static_cast<int64_t>(std::max(laneCount_, 0)) * devices_;
    channels_ = static_cast<int32_t>(std::min<int64_t>(channels, INT32_MAX));
    testClock_ = INT_MAX;
    // paused_ starts true, so this toggle clears it, resets the test clock and sets the
    // "Measuring" and "Warming Up" texts.
    togglePause();  // starts measuring
    // The buffers must be sized before start(), because the thread uses reading_ and table_ from
    // its first round.
    reading_.assign(static_cast<size_t>(parameters_), VKVX_TIMING_DATA{});
    table_.assign(static_cast<size_t>(channels_) * static_cast<size_t>(parameters_), 0);
    references_.assign(static_cast<size_t>(channels_), {});
    start();
}

TimingWorkerClass::~TimingWorkerClass() { stopAndWait(); }  // before the table goes

bool TimingWorkerClass::togglePause()
{
    if (ended_) {
        return true;  // nothing is read any more: no measuring to resume
    }
    const bool nowPaused = !paused_.load();
    paused_ = nowPaused;
    setStatusText(nowPaused ? "Paused" : "Measuring");
    if (!nowPaused) {
        // Going back to the INT_MAX sentinel makes the next evaluation step start the warm-up
        // again from the current settings.
        testClock_ = INT_MAX;
        referencesTaken_ = false;  // taken again after the warm-up
        setResultText("Warming Up");
    }
    return nowPaused;
}

QString TimingWorkerClass::resultText() const
{
    std::lock_guard<std::mutex> lock(resultMutex_);
    return result_;
}

void TimingWorkerClass::setResultText(const QString& text)
{
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_ = text;
}

void TimingWorkerClass::run()
{
    for (const auto& [id, value] : options_) {
        kvx::VKVX_SetOption(handle_, id, value);  // results not used
    }
    // A failed start leaves the worker paused and skips the reading, but StopCapture below still
    // runs.
    const int32_t r = kvx::VKVX_StartCapture(handle_);
    if (r != 0) {
        paused_ = true;
        setResultText(QString::asprintf("VKVX_StartCapture result: %d  expected: %d", r, 0));
    } else {
        bool failed = false;
        while (!terminating() && !failed) {
            // While paused, the loop still walks the channels and sleeps 10 ms for each one, so
            // termination is noticed quickly.
            for (int32_t c = 0; c < channels_ && !terminating(); ++c) {
                if (paused_) {
                    msleep(10);
                    continue;
                }
                const int32_t n = kvx::VKVX_GetVideoTimingData(handle_, c, reading_.data(), parameters_);
                // A short block ends the reading for good: the worker pauses, shows the count in
                // both texts and leaves both loops.
                if (n != parameters_) {
                    paused_ = true;
                    const QString text = QString::asprintf("Wrong result: %d  expected: %d for channel %d", n,
                                                           parameters_, c);
                    setStatusText(text);
                    setResultText(text);
                    failed = true;
                    break;
                }
                {
                    // A whole row is written under the table lock, so a main-thread refresh never
                    // sees half of a channel's block. Only the Value field of each record is kept.
                    std::lock_guard<std::mutex> lock(tableMutex_);
                    int32_t* row = table_.data() + static_cast<size_t>(c) * static_cast<size_t>(parameters_);
                    for (int32_t i = 0; i < parameters_; ++i) {
                        row[i] = static_cast<int32_t>(reading_[static_cast<size_t>(i)].Value);
                    }
                }
                ++blocksRead_;
            }
            // The page shows the values once a second: a short rest after
            // each round leaves the processor to others when the device
            // answers at once.
            if (!failed && !terminating()) {
                msleep(1);
            }
        }
    }
    kvx::VKVX_StopCapture(handle_);
    // paused_ is set before ended_, so once togglePause sees ended_ the worker is already paused.
    paused_ = true;
    ended_ = true;
    // This call blocks until the main thread has run the host call.
    synchronize([this] { host_->workerShowResetCapture(); });
}

int32_t TimingWorkerClass::raw(int32_t channel, int32_t id) const
{
    // Out-of-range channels and ids give 0, so an id beyond the count the device reported reads as
    // 0.
    if (channel < 0 || channel >= channels_ || id < 0 || id >= parameters_) {
        return 0;
    }
    return table_[static_cast<size_t>(channel) * static_cast<size_t>(parameters_) + static_cast<size_t>(id)];
}

int32_t TimingWorkerClass::derived(int32_t channel, int32_t id) const
{
    // Every derived id scales per-lane counts by the channel count C. E.g. with C = 4, DE_HIGH 480
    // and DE_LOW_HBLANK 70: id 58 is 2200, id 59 is 1920 and id 60 is 280.
    const int32_t C = channels_;
    const int32_t deHigh = raw(channel, 17);
    const int32_t deLowH = raw(channel, 20);
    switch (id) {
    case 58:
        return mul(add(deHigh, deLowH), C);
    case 59:
        return mul(deHigh, C);
    case 60:
        return mul(deLowH, C);
    // FRAME_TOTAL × C over HTotal, truncated: a FRAME_TOTAL of 618750 with the numbers above gives
    // 2475000 / 2200 = 1125. An HTotal of 0 gives 0 instead of dividing by zero.
    case 61: {
        const int32_t hTotal = derived(channel, 58);
        return hTotal == 0 ? 0 : quot(mul(raw(channel, 29), C), hTotal);
    }
    // (DE_LOW_VBLANK − DE_LOW_HBLANK) × C over HTotal: a DE_LOW_VBLANK of 24820 gives (24750 × 4)
    // / 2200 = 45.
    case 62: {
        const int32_t hTotal = derived(channel, 58);
        return hTotal == 0 ? 0 : quot(mul(sub(raw(channel, 23), deLowH), C), hTotal);
    }
    // E.g. 1125 − 45 = 1080. HTotal is recomputed by each of the nested calls.
    case 63:
        return sub(derived(channel, 61), derived(channel, 62));
    default:
        return 0;
    }
}

int32_t TimingWorkerClass::value(int32_t channel, int32_t id) const
{
    if (id >= kTimingDerivedFirst && id <= kTimingDerivedLast) {
        return channel >= 0 && channel < channels_ ? derived(channel, id) : 0;
    }
    return raw(channel, id);
}

// Use this only without lockTable() held: std::mutex is not recursive, so taking it twice on one
// thread deadlocks.
int32_t TimingWorkerClass::lockedValue(int32_t channel, int32_t id) const
{
    std::lock_guard<std::mutex> lock(tableMutex_);
    return value(channel, id);
}

bool TimingWorkerClass::evaluationStep()
{
    if (paused_) {
        return true;
    }
    const TimingTestSettings& s = g_settings;
    // INT_MAX marks a (re)start: the clock jumps to minus the warm-up and is advanced once below.
    // With a warm-up of 3 the steps show "Warming Up... 2" and "... 1". At clock 0 the references
    // are taken and "Testing... 0/10" shows, and from clock 10 on the text is "OK".
    if (testClock_ == INT_MAX) {
        // A negative warm-up is none.
        testClock_ = -std::max(s.warmUp, 0);
        setStatusText("Measuring");
    }
    // The cap at INT_MAX − 1 means a long run never wraps and never lands on the sentinel.
    if (testClock_ < INT_MAX - 1) {
        ++testClock_;
    }
    if (testClock_ < 0) {
        setResultText("Warming Up... " + QString::number(-testClock_));
    } else if (testClock_ < s.duration) {
        setResultText("Testing... " + QString::number(testClock_) + "/" + QString::number(s.duration));
    } else {
        setResultText("OK");
        setStatusText("OK");
    }
    // Both tests always run, because each is called before the &&. A failing test's text replaces
    // the progress text set above. The lane-to-lane test also runs during the warm-up.
    const bool lanes = laneToLaneTest();
    const bool time = timeStabilityTest();
    if (!lanes || !time) {
        setStatusText("Error");
    }
    return lanes && time;
}

bool TimingWorkerClass::laneToLaneTest()
{
    for (int32_t k : g_settings.laneToLane) {
        const int32_t first = value(0, k);
        // Every lane is compared with lane 0, and the first mismatch names its key and lane and
        // stops the test. With one channel or none, nothing is compared.
        for (int32_t i = 1; i < channels_; ++i) {
            if (value(i, k) != first) {
                setResultText(timingKey(k) + " between lane 0 and lane " + QString::number(i));
                return false;
            }
        }
    }
    return true;
}

void TimingWorkerClass::takeReferences()
{
    const std::vector<int32_t>& ids = g_settings.time;
    for (int32_t j = 0; j < channels_; ++j) {
        std::vector<int32_t>& ref = references_[static_cast<size_t>(j)];
        ref.clear();
        for (int32_t id : ids) {
            ref.push_back(value(j, id));
        }
    }
    // The list is remembered so that a later change of the time list can be detected.
    referenceIds_ = ids;
    referencesTaken_ = true;
}

bool TimingWorkerClass::timeStabilityTest()
{
    // Clock 0 is the end of the warm-up. With no warm-up the first step already sees clock 1, so
    // the check below takes the references instead.
    if (testClock_ == 0) {
        takeReferences();
        return true;
    }
    if (testClock_ < 0) {
        return true;  // warming up
    }
    const std::vector<int32_t>& ids = g_settings.time;
    // References not taken yet (no warm-up), or taken for another list (the
    // settings changed since): they are taken now.
    if (!referencesTaken_ || referenceIds_ != ids) {
        takeReferences();
        return true;
    }
    for (int32_t j = 0; j < channels_; ++j) {
        const std::vector<int32_t>& ref = references_[static_cast<size_t>(j)];
        for (size_t p = 0; p < ids.size() && p < ref.size(); ++p) {
            if (value(j, ids[p]) != ref[p]) {
                setResultText(timingKey(ids[p]) + " of lane " + QString::number(j));
                return false;
            }
        }
    }
    return true;
}

}  // namespace kvx
