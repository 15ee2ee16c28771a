// The mapping from Zoral's recorded chip settings to real AY registers, and the YM6 and VGM
// writers.
//
// Clock domains: Zoral's generators step once per chip step of 8 clock cycles. The real chip's
// data sheet gives a tone of clock / (16 × TP), a noise generator stepping at clock / (16 × NP)
// and one envelope ramp every 256 × EP clock cycles (16 levels on the AY, 32 on the YM2149).
#include "files/RegisterExport.h"

#include "files/TrackFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zoral
{

namespace
{

// R7 is active low: a set bit switches a source off. Tone B and C (bits 1, 2) and noise B and
// C (bits 4, 5) stay off; the I/O port direction bits 6 and 7 stay 0.
constexpr uint8_t mixerOthersOff = 0x36;
constexpr uint8_t mixerToneAOff = 0x01;
constexpr uint8_t mixerNoiseAOff = 0x08;
// R8 bit 4: the level comes from the envelope generator.
constexpr uint8_t envelopeMode = 0x10;
// A YM6 frame's R13 when the shape register is not written in that frame.
constexpr uint8_t shapeNotWritten = 0xFF;
// Zoral's duty word for the plain square wave (pulse width 4095 plus one).
constexpr int32_t squareDuty = 4096;

enum Reg
{
    ToneFineA = 0,
    ToneCoarseA = 1,
    NoisePeriod = 6,
    Mixer = 7,
    LevelA = 8,
    EnvFine = 11,
    EnvCoarse = 12,
    EnvShape = 13,
};

// The real chip's shape numbers (R13 bits: 3 continue, 2 attack, 1 alternate, 0 hold) for
// Zoral's shapes 0..9, each checked level by level against the chip's description in the
// tests.
constexpr uint8_t shapeCodes[10] = {
    0x00, // 0 fall, hold 0       \___  (0x00..0x03 and 0x09 all sound so)
    0x04, // 1 rise, hold 0       /___  (0x04..0x07 and 0x0F all sound so)
    0x08, // 2 falling sawtooth   \\\\  .
    0x09, // 3 fall, hold 0       \___  the same sound as 0, written as the other code
    0x0A, // 4 triangle, falling  \/\/  .
    0x0B, // 5 fall, hold 31      \"""  .
    0x0C, // 6 rising sawtooth    ////  .
    0x0D, // 7 rise, hold 31      /"""  .
    0x0E, // 8 triangle, rising   /\/\  .
    0x0F, // 9 rise, hold 0       /___  the same sound as 1, written as the other code
};

void putBigEndian(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putLittleEndian(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void setLittleEndian32(std::string& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Code points of a UTF-8 text; a byte that does not start or continue a valid sequence
// becomes U+FFFD, so any bytes (an instrument name is any 128 bytes) give some text.
std::vector<uint32_t> decodeUtf8(const std::string& text)
{
    static constexpr uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    std::vector<uint32_t> out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;)
    {
        const uint8_t b = p[i];
        const size_t extra = b < 0x80             ? 0
                             : (b & 0xE0) == 0xC0 ? 1
                             : (b & 0xF0) == 0xE0 ? 2
                             : (b & 0xF8) == 0xF0 ? 3
                                                  : 4; // a continuation byte or 0xF8..0xFF
        uint32_t cp = b & (0x7F >> extra);
        bool ok = extra < 4 && i + extra < n;
        for (size_t k = 1; ok && k <= extra; ++k)
        {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text either.
        ok = ok && cp >= least[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? extra + 1 : 1;
    }
    return out;
}

// A YM6 string: the format's readers expect single bytes, so anything outside printable
// ASCII becomes '?'.
void putYmString(std::string& out, const std::string& text)
{
    for (uint32_t cp : decodeUtf8(text))
        out += (cp >= 0x20 && cp < 0x7F) ? static_cast<char>(cp) : '?';
    out += '\0';
}

// A GD3 string: UTF-16 little-endian with a terminating zero unit.
void putGd3String(std::string& out, const std::string& text)
{
    for (uint32_t cp : decodeUtf8(text))
    {
        if (cp == 0)
            cp = 0xFFFD;
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            putLittleEndian(out, 0xD800 + (cp >> 10), 2);
            putLittleEndian(out, 0xDC00 + (cp & 0x3FF), 2);
        }
        else
            putLittleEndian(out, cp, 2);
    }
    putLittleEndian(out, 0, 2);
}

// The shortest VGM commands that wait n samples.
void putWait(std::string& out, int64_t n)
{
    while (n > 0)
    {
        if (n == 735)
            return void(out += '\x62');
        if (n == 882)
            return void(out += '\x63');
        if (n <= 16)
            return void(out += static_cast<char>(0x70 + n - 1));
        const int64_t step = std::min<int64_t>(n, 65535);
        out += '\x61';
        putLittleEndian(out, static_cast<uint64_t>(step), 2);
        n -= step;
    }
}

// The shortest text that reads back as the same double, in plain notation where that stays
// short: 0.4, not 0.40000000000000002; 3000000, not 3e+06.
std::string shortestNumber(double value)
{
    char text[64];
    const double size = std::fabs(value);
    const bool plain = size == 0.0 || (size >= 1e-6 && size < 1e16);
    const auto result =
        plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

uint32_t wholeClock(double clock)
{
    return static_cast<uint32_t>(std::floor(clock + 0.5));
}

} // namespace

// Zoral's tone flip-flop toggles every tonePeriod chip steps, so a whole wave takes
// 16 × period clock cycles: clock / (16 × period), the real chip's frequency for the same
// value. The value goes straight through. A period of 0 (before the first note after a reset)
// wraps on every step like 1, so 0 and 1 are both written as 1.
uint16_t ayTonePeriod(int32_t tonePeriod)
{
    return static_cast<uint16_t>(std::clamp(tonePeriod, 1, 4095));
}

// Zoral shifts its noise register every noisePeriod chip steps (0 behaves like 1), every
// 8 × period clock cycles; the real generator shifts every 16 × period cycles. The real
// period is half of Zoral's: even periods map exactly. An odd period lies between two real
// ones and is written as the upper one, (period + 1) / 2, whose rate is the closer of the two
// (1 + 1/(2k+1) off instead of 1 + 1/(2k)). So two Zoral values share each register value:
// 2k − 1 and 2k give k, and 0, 1 and 2 all give 1 (the real chip shifts at most every 16
// cycles, half the rate of Zoral's 0 and 1). Zoral's top period 31 gives 16.
uint8_t ayNoisePeriod(int32_t noisePeriod)
{
    const int32_t p = std::clamp(noisePeriod, 0, 31);
    return static_cast<uint8_t>(std::max(1, (p + 1) / 2));
}

// Zoral advances one of 32 envelope positions every envPeriod chip steps, so a segment lasts
// 32 × 8 × period = 256 × period clock cycles; the real chip's ramp (16 levels of 16 × period
// cycles on the AY, 32 of 8 × period on the YM2149) lasts 256 × period cycles as well. The
// value goes straight through; 0 (before the first note) behaves like 1 and is written as 1.
uint16_t ayEnvelopePeriod(int32_t envPeriod)
{
    return static_cast<uint16_t>(std::clamp(envPeriod, 1, 65535));
}

uint8_t ayEnvelopeShape(int32_t envShape)
{
    return shapeCodes[std::clamp(envShape, 0, 9)];
}

TrackMapper::TrackMapper(std::vector<int64_t> extraRestarts) : restarts(std::move(extraRestarts))
{
    std::sort(restarts.begin(), restarts.end());
}

AyFrame TrackMapper::next(const uint8_t* frame)
{
    TrackFrame z{};
    readTrackFrame(frame, trackFrameBytes, 0, z);
    const int64_t i = index++;
    AyFrame a{};
    a.regs.fill(0);

    const uint16_t tone = ayTonePeriod(z.tonePeriod);
    a.regs[ToneFineA] = static_cast<uint8_t>(tone & 0xFF);
    a.regs[ToneCoarseA] = static_cast<uint8_t>(tone >> 8);
    a.regs[NoisePeriod] = ayNoisePeriod(z.noisePeriod);
    a.regs[Mixer] = static_cast<uint8_t>(mixerOthersOff | (z.toneOn != 0 ? 0 : mixerToneAOff) |
                                         (z.noiseOn != 0 ? 0 : mixerNoiseAOff));
    // With the envelope on, the chip ignores R8's volume bits, so every volume maps to the
    // one value 0x10 then.
    const int32_t volume = std::clamp<int32_t>(z.volume, 0, 15);
    a.regs[LevelA] = z.envOn != 0 ? envelopeMode : static_cast<uint8_t>(volume);
    const uint16_t env = ayEnvelopePeriod(z.envPeriod);
    a.regs[EnvFine] = static_cast<uint8_t>(env & 0xFF);
    a.regs[EnvCoarse] = static_cast<uint8_t>(env >> 8);

    bool listed = false;
    while (nextRestart < restarts.size() && restarts[nextRestart] <= i)
        listed = listed || restarts[nextRestart++] == i;
    const int32_t shape = std::clamp<int32_t>(z.envShape, 0, 9);
    a.restartEnvelope = i == 0 || shape != previousShape || listed;
    a.regs[EnvShape] = a.restartEnvelope ? ayEnvelopeShape(shape) : shapeNotWritten;
    previousShape = shape;

    // Pulse width and sync have no register, so frames that differ only in them map to the
    // same registers. They are counted where they change the sound: the channel is heard
    // when its level is not held at 0.
    const bool heard = z.envOn != 0 || volume > 0;
    if (heard && z.toneOn != 0 && z.pulseWidth != squareDuty)
        ++dropped.pulseWidthFrames;
    if (z.envOn != 0 && z.sync != 0)
        ++dropped.syncFrames;
    const int32_t noise = std::clamp<int32_t>(z.noisePeriod, 0, 31);
    if (heard && z.noiseOn != 0 && (noise == 0 || noise % 2 != 0))
        ++dropped.noiseFrames;
    return a;
}

AyTrack mapTrack(const uint8_t* data, size_t size, const std::vector<int64_t>& extraRestarts)
{
    AyTrack track;
    const size_t count = size / trackFrameBytes;
    track.frames.reserve(count);
    TrackMapper mapper(extraRestarts);
    for (size_t i = 0; i < count; ++i)
        track.frames.push_back(mapper.next(data + i * trackFrameBytes));
    track.drops = mapper.drops();
    return track;
}

std::string describeDrops(const ExportDrops& drops, int64_t frameCount)
{
    std::string parts;
    auto add = [&](int64_t frames, const char* what)
    {
        if (frames <= 0)
            return;
        char text[160];
        std::snprintf(text, sizeof text, "%s in %lld of %lld frames", what,
                      static_cast<long long>(frames), static_cast<long long>(frameCount));
        parts += (parts.empty() ? "" : "; ") + std::string(text);
    };
    add(drops.pulseWidthFrames, "pulse width left out (written as the plain square)");
    add(drops.syncFrames, "sync left out");
    add(drops.noiseFrames, "odd noise period rounded to the nearest real one");
    return parts.empty() ? "" : "the real chip cannot carry everything: " + parts;
}

std::string checkExportInfo(const ExportInfo& info)
{
    char text[160];
    if (!(info.clock >= minExportClock - 0.5 && info.clock < maxExportClock + 0.5))
    {
        std::snprintf(text, sizeof text, "chip clock %s Hz is out of range (%.0f to %.0f Hz)",
                      shortestNumber(info.clock).c_str(), minExportClock, maxExportClock);
        return text;
    }
    if (!(info.frameRate >= minExportFrameRate && info.frameRate <= maxExportFrameRate))
    {
        std::snprintf(
            text, sizeof text, "frame rate %s is out of range (%.0f to %.0f frames per second)",
            shortestNumber(info.frameRate).c_str(), minExportFrameRate, maxExportFrameRate);
        return text;
    }
    return "";
}

std::string ym6RateNote(double frameRate)
{
    const double whole = std::floor(frameRate + 0.5);
    if (whole == frameRate)
        return "";
    char text[200];
    std::snprintf(text, sizeof text,
                  "YM6 holds a whole frame rate: %.6g frames per second written as %.0f, so the "
                  "YM file plays %.3g %% %s",
                  frameRate, whole, std::fabs(whole / frameRate - 1.0) * 100.0,
                  whole > frameRate ? "fast" : "slow");
    return text;
}

std::string checkYm6Length(int64_t frameCount)
{
    return frameCount > int64_t(std::numeric_limits<uint32_t>::max())
               ? "too many frames for a YM6 file"
               : "";
}

bool Ym6Writer::start(int64_t frameCount, const ExportInfo& info, std::string& file,
                      std::string& error)
{
    error = checkExportInfo(info);
    if (error.empty())
        error = checkYm6Length(frameCount);
    if (!error.empty())
        return false;
    const auto n = static_cast<size_t>(frameCount);
    out = &file;
    file.clear();
    file += "YM6!LeOnArD!";
    putBigEndian(file, n, 4);
    putBigEndian(file, 1, 4); // attributes: registers stored interleaved
    putBigEndian(file, 0, 2); // no digidrum samples
    putBigEndian(file, wholeClock(info.clock), 4);
    putBigEndian(file, static_cast<uint64_t>(std::floor(info.frameRate + 0.5)), 2);
    putBigEndian(file, 0, 4); // loop to frame 0
    putBigEndian(file, 0, 2); // no additional data
    putYmString(file, info.title);
    putYmString(file, info.author);
    putYmString(file, info.comment);
    registers = file.size();
    count = n;
    added = 0;
    file.reserve(registers + 16 * n + 4); // the trailer too, so that it moves nothing
    file.resize(registers + 16 * n);
    return true;
}

void Ym6Writer::add(const AyFrame& frame)
{
    char* planes = out->data() + registers;
    for (size_t r = 0; r < 16; ++r)
        planes[r * count + added] = static_cast<char>(frame.regs[r]);
    ++added;
}

void Ym6Writer::finish()
{
    *out += "End!";
}

bool writeYm6(const AyTrack& track, const ExportInfo& info, std::string& out, std::string& error)
{
    Ym6Writer writer;
    if (!writer.start(static_cast<int64_t>(track.frames.size()), info, out, error))
        return false;
    for (const AyFrame& frame : track.frames)
        writer.add(frame);
    writer.finish();
    return true;
}

int64_t vgmSampleOfFrame(int64_t frame, double frameRate)
{
    // Every frame's start is computed from frame 0, so rounding never adds up.
    return static_cast<int64_t>(
        std::floor(static_cast<double>(frame) * vgmSampleRate / frameRate + 0.5));
}

std::string checkVgmLength(int64_t frameCount, double frameRate)
{
    // A frame writes at most 14 registers (3 bytes each) and one wait (at most 3 bytes, as a
    // frame is shorter than 65,536 samples).
    if (frameCount > (int64_t(std::numeric_limits<uint32_t>::max()) - 0x1000) / 45 ||
        vgmSampleOfFrame(frameCount, frameRate) > std::numeric_limits<uint32_t>::max())
        return "track too long for a VGM file";
    return "";
}

bool VgmWriter::start(int64_t frameCount, const ExportInfo& exportInfo, std::string& file,
                      std::string& error)
{
    error = checkExportInfo(exportInfo);
    if (error.empty())
        error = checkVgmLength(frameCount, exportInfo.frameRate);
    if (!error.empty())
        return false;
    out = &file;
    info = exportInfo;
    frame = 0;
    written.fill(-1);

    constexpr size_t headerSize = 0x80;
    file.assign(headerSize, '\0');
    file.replace(0, 4, "Vgm ");
    setLittleEndian32(file, 0x08, 0x151);
    setLittleEndian32(file, 0x18,
                      static_cast<uint32_t>(vgmSampleOfFrame(frameCount, info.frameRate)));
    const double wholeRate = std::floor(info.frameRate + 0.5);
    // The recording rate, for players that rescale 50 and 60 Hz music; 0 when not whole.
    setLittleEndian32(file, 0x24,
                      wholeRate == info.frameRate ? static_cast<uint32_t>(wholeRate) : 0u);
    setLittleEndian32(file, 0x34, static_cast<uint32_t>(headerSize - 0x34));
    setLittleEndian32(file, 0x74, wholeClock(info.clock));
    file[0x78] = static_cast<char>(info.chipType != 0 ? 0x10 : 0x00); // YM2149 or AY-3-8910
    file[0x79] = 0x01; // the chip's usual single mixed output
    return true;
}

void VgmWriter::add(const AyFrame& a)
{
    std::string& file = *out;
    for (size_t r = 0; r < written.size(); ++r)
        if (written[r] != a.regs[r])
        {
            file += '\xA0';
            file += static_cast<char>(r);
            file += static_cast<char>(a.regs[r]);
            written[r] = a.regs[r];
        }
    if (a.restartEnvelope)
    {
        file += '\xA0';
        file += static_cast<char>(EnvShape);
        file += static_cast<char>(a.regs[EnvShape]);
    }
    putWait(file,
            vgmSampleOfFrame(frame + 1, info.frameRate) - vgmSampleOfFrame(frame, info.frameRate));
    ++frame;
}

bool VgmWriter::finish(std::string& error)
{
    std::string& file = *out;
    file += '\x66';
    const size_t gd3 = file.size();
    std::string strings;
    putGd3String(strings, info.title); // track name
    putGd3String(strings, "");         // track name, Japanese
    putGd3String(strings, "");         // game name
    putGd3String(strings, "");         // game name, Japanese
    putGd3String(strings, "");         // system name
    putGd3String(strings, "");         // system name, Japanese
    putGd3String(strings, info.author);
    putGd3String(strings, ""); // author, Japanese
    putGd3String(strings, ""); // release date
    putGd3String(strings, ""); // who converted it
    putGd3String(strings, info.comment);
    file += "Gd3 ";
    putLittleEndian(file, 0x100, 4);
    putLittleEndian(file, strings.size(), 4);
    file += strings;

    if (file.size() > std::numeric_limits<uint32_t>::max())
    {
        error = "track too long for a VGM file";
        file.clear();
        return false;
    }
    setLittleEndian32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
    setLittleEndian32(file, 0x14, static_cast<uint32_t>(gd3 - 0x14));
    return true;
}

bool writeVgm(const AyTrack& track, const ExportInfo& info, std::string& out, std::string& error)
{
    VgmWriter writer;
    if (!writer.start(static_cast<int64_t>(track.frames.size()), info, out, error))
        return false;
    for (const AyFrame& frame : track.frames)
        writer.add(frame);
    return writer.finish(error);
}

} // namespace zoral
