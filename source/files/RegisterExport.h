// Register exports: a recorded track (files/TrackFile.h) as the registers of a real
// AY-3-8910 / YM2149, and the two register-dump formats that players and hardware replayers
// read, YM6 and VGM.
//
// Zoral plays one voice, so it becomes channel A; channels B and C are switched off in the
// mixer and kept at volume 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoral
{

// The sixteen registers R0..R15 of one frame, in the order a YM6 frame stores them.
struct AyFrame
{
    std::array<uint8_t, 16> regs;
    // R13 is written in this frame, which restarts the envelope on a real chip. In a YM6 frame
    // R13 holds 0xFF otherwise, the format's mark for "not written".
    bool restartEnvelope;
};

// Frames in which the track used something that a real chip has no register for, counted only
// where it made a difference to the sound.
struct ExportDrops
{
    int64_t pulseWidthFrames = 0; // tone heard with a pulse width narrower than the square
    int64_t syncFrames = 0;       // envelope heard while sync restarted it every half-period
    int64_t noiseFrames = 0;      // noise heard at a rate that falls between two real periods
};

struct AyTrack
{
    std::vector<AyFrame> frames;
    ExportDrops drops;
};

// The real chip's register value for each of Zoral's settings (as the chip setters keep
// them; values outside are clamped the same way).
uint16_t ayTonePeriod(int32_t tonePeriod);
uint8_t ayNoisePeriod(int32_t noisePeriod);
uint16_t ayEnvelopePeriod(int32_t envPeriod);
uint8_t ayEnvelopeShape(int32_t envShape);

// Maps the frames of a track one after another. The recorded words do not say when the
// envelope restarted, so the shape register is written in frame 0 (every recording starts
// after a reset, which restarts the envelope), in every frame whose shape differs from the
// one before, and in the frames listed in extraRestarts, where the caller knows of a restart
// with an unchanged shape.
class TrackMapper
{
  public:
    explicit TrackMapper(std::vector<int64_t> extraRestarts = {});
    // The next frame's registers from its 20 bytes in the track file.
    AyFrame next(const uint8_t* frame);
    const ExportDrops& drops() const { return dropped; }

  private:
    std::vector<int64_t> restarts; // sorted
    size_t nextRestart = 0;
    int64_t index = 0;
    int32_t previousShape = -1;
    ExportDrops dropped;
};

// Maps the whole frames of a track file (a partial frame at the end is the caller's to
// refuse or ignore), as TrackMapper does.
AyTrack mapTrack(const uint8_t* data, size_t size, const std::vector<int64_t>& extraRestarts = {});

// One line naming what the export leaves out and in how many frames, or "" when nothing.
std::string describeDrops(const ExportDrops& drops, int64_t frameCount);

// What the file headers carry besides the registers. Strings are UTF-8.
struct ExportInfo
{
    double clock = 2000000.0; // Hz, written rounded to a whole number
    double frameRate = 50.0;  // frames per second
    int32_t chipType = 0;     // 0 AY-3-8910, otherwise YM2149 (the VGM header says which)
    std::string title;
    std::string author;
    std::string comment;
};

// The ranges a header can carry: the clock range of the ChipClock parameter, and frame rates
// up to 1000 per second, so that a frame lasts at least 44 VGM samples.
constexpr double minExportClock = 1.0;
constexpr double maxExportClock = 2800000.0;
constexpr double minExportFrameRate = 1.0;
constexpr double maxExportFrameRate = 1000.0;

// "" when info can be written, else the reason in one line.
std::string checkExportInfo(const ExportInfo& info);

// YM6 stores the frame rate as a whole number: "" when frameRate is one, else a note saying
// what the file's playback speed will be.
std::string ym6RateNote(double frameRate);

// "" when a file of that many frames fits the format at that frame rate, else the reason:
// for a track file, known from its size before it is read.
std::string checkYm6Length(int64_t frameCount);
std::string checkVgmLength(int64_t frameCount, double frameRate);

// The uncompressed YM6 file: header, the three strings, the registers interleaved (all
// frames' R0, then all frames' R1, ...), "End!". The file is sized for frameCount frames at
// the start, and the frames are added one by one.
class Ym6Writer
{
  public:
    // False, with the reason, when info fails checkExportInfo or the frames do not fit.
    bool start(int64_t frameCount, const ExportInfo& info, std::string& out, std::string& error);
    void add(const AyFrame& frame);
    // Call once all frameCount frames are added.
    void finish();

  private:
    std::string* out = nullptr;
    size_t registers = 0; // where R0 of frame 0 goes
    size_t count = 0;
    size_t added = 0;
};

bool writeYm6(const AyTrack& track, const ExportInfo& info, std::string& out, std::string& error);

// A VGM 1.51 file for one AY-3-8910 or YM2149: each frame writes only the registers that
// changed (R13 only when the envelope restarts), frames are timed at 44,100 samples per
// second from their absolute start so waits never drift, and a GD3 tag carries the strings.
class VgmWriter
{
  public:
    // False, with the reason, when info fails checkExportInfo or frameCount frames would
    // pass the format's 32-bit sizes.
    bool start(int64_t frameCount, const ExportInfo& info, std::string& out, std::string& error);
    void add(const AyFrame& frame);
    // Call once all frameCount frames are added.
    bool finish(std::string& error);

  private:
    std::string* out = nullptr;
    ExportInfo info;
    std::array<int, 13> written{};
    int64_t frame = 0;
};

bool writeVgm(const AyTrack& track, const ExportInfo& info, std::string& out, std::string& error);

constexpr int32_t vgmSampleRate = 44100;

// The VGM sample at which frame `frame` starts: frame × 44100 / frameRate, rounded.
int64_t vgmSampleOfFrame(int64_t frame, double frameRate);

} // namespace zoral
