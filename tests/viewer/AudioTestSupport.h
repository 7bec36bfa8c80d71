// Shared pieces of the audio tests: an ALSA configuration of the test's own
// (no sound card needed), the WAV header as written on disk, sox's reading of
// a file, and the recording dialog answered from the event loop.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "MainWindow.h"

namespace kvxtest {

// Points ALSA at a configuration file with the given text (a new file each
// time, so that ALSA reads it again).
inline void useAlsaConfig(const QTemporaryDir& dir, const QString& name, const std::string& text)
{
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    setenv("ALSA_CONFIG_PATH", path.toLocal8Bit().constData(), 1);
}

// Standard output (and error) of a shell command.
inline std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    return out;
}

inline long soxiValue(const QString& file, const char* option)
{
    const std::string out = run(std::string("soxi ") + option + " '" + file.toStdString() + "'");
    char* end = nullptr;
    const long v = std::strtol(out.c_str(), &end, 10);
    return end == out.c_str() ? -1 : v;
}

// "Rough frequency" and "Maximum amplitude" of one channel from sox stat.
inline std::map<std::string, double> soxStat(const QString& file, int channel)
{
    std::map<std::string, double> values;
    const std::string out =
        run("sox '" + file.toStdString() + "' -n remix " + std::to_string(channel) + " stat");
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t eol = out.find('\n', pos);
        const std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            while (!key.empty() && key.back() == ' ') {
                key.pop_back();
            }
            values[key] = std::atof(line.c_str() + colon + 1);
        }
        if (eol == std::string::npos) {
            break;
        }
        pos = eol + 1;
    }
    return values;
}

// The two sizes and the format of a WAV header as written on disk.
struct WavHeader {
    bool valid = false;
    uint32_t riffSize = 0, dataSize = 0, rate = 0, byteRate = 0;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    qint64 fileSize = 0;
};

inline WavHeader readWavHeader(const QString& file)
{
    WavHeader h;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return h;
    }
    const QByteArray b = f.read(44);
    h.fileSize = f.size();
    if (b.size() < 44) {
        return h;
    }
    auto u32 = [&](int o) {
        uint32_t v;
        std::memcpy(&v, b.constData() + o, 4);
        return v;
    };
    auto u16 = [&](int o) {
        uint16_t v;
        std::memcpy(&v, b.constData() + o, 2);
        return v;
    };
    h.valid = b.mid(0, 4) == "RIFF" && b.mid(8, 4) == "WAVE" && b.mid(12, 4) == "fmt " && u32(16) == 16 &&
              b.mid(36, 4) == "data";
    h.riffSize = u32(4);
    h.tag = u16(20);
    h.channels = u16(22);
    h.rate = u32(24);
    h.byteRate = u32(28);
    h.blockAlign = u16(32);
    h.bits = u16(34);
    h.dataSize = u32(40);
    return h;
}

// A finished file: its header's sizes agree with its length.
inline bool finished(const WavHeader& h)
{
    return h.valid && h.dataSize + 44 == h.fileSize && h.riffSize == h.dataSize + 36;
}

// Asks for a recording of ms milliseconds through "Record" and the dialog.
inline void recordThroughDialog(kvx::TForm1& w, int ms, bool ok = true)
{
    QTimer::singleShot(0, w.Form2, [&w, ms, ok] {
        w.Form2->UpDown2->setValue(ms);
        (ok ? w.Form2->BitBtn1 : w.Form2->BitBtn2)->click();
    });
    w.BTN_Record->click();
}

// Milliseconds one frame of n samples per channel counts (2 channels, 16
// bits, 44100 Hz), and the frames a recording of ms takes.
inline int frameMs(int n) { return n * 2 * 2000 / 176400; }
inline int framesFor(int ms, int n) { return (ms + frameMs(n) - 1) / frameMs(n); }

}  // namespace kvxtest
