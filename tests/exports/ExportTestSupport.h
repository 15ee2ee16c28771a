// Helpers of the export tests: a scratch folder, running programs, instrument files built in
// memory, WAV files read through JUCE, and the measurements the checks compare (fundamental,
// onsets, noise rate, loudness contour).
#pragma once

#include "engine/Parameters.h"
#include "engine/Synth.h"
#include "files/InstrumentText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zoral::test
{

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void spill(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

struct RunResult
{
    int status;
    std::string out;
    std::string err;
};

// Runs a shell command in `dir`, capturing its output streams.
inline RunResult runIn(const fs::path& dir, const std::string& command)
{
    const fs::path out = dir / ".stdout";
    const fs::path err = dir / ".stderr";
    const std::string cmd = "cd '" + dir.string() + "' && " + command + " >'" + out.string() +
                            "' 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

// A fresh folder per test, removed afterwards.
class ScratchFolder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("zoral-exports-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // ZORAL_KEEP_SCRATCH=1 keeps the folder, to listen to or inspect what a test made.
    void TearDown() override
    {
        const char* keep = std::getenv("ZORAL_KEEP_SCRATCH");
        if (keep == nullptr || std::string(keep) != "1")
            fs::remove_all(dir);
    }

    fs::path file(const std::string& name, const std::string& content)
    {
        const fs::path p = dir / name;
        spill(p, content);
        return p;
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

    fs::path dir;
};

// An instrument with the construction defaults, changed by `edit`, as an instrument text.
inline std::string instrumentText(const std::function<void(Instrument&)>& edit)
{
    auto ins = std::make_unique<Instrument>();
    defaultRow(ins->rows[0]);
    ins->length = 1;
    ins->loop = 0;
    for (Arpeggio& arp : ins->arpeggios)
    {
        arp.length = 1;
        arp.loop = 0;
    }
    for (int32_t k = 0; k < numInstrumentParameters; ++k)
        ins->params[k] =
            normalizeParameter(k + firstInstrumentParameter,
                               parameterTable[k + firstInstrumentParameter].defaultPlain);
    edit(*ins);
    std::string text;
    writeInstrumentText(text, *ins);
    return text;
}

inline void setParam(Instrument& ins, int32_t index, double plain)
{
    ins.params[index - firstInstrumentParameter] = normalizeParameter(index, plain);
}

// A mono signal: the first channel of a WAV file.
struct Signal
{
    std::vector<float> x;
    double rate = 0;

    double duration() const { return static_cast<double>(x.size()) / rate; }
};

inline Signal readWav(const fs::path& path)
{
    Signal s;
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileInputStream(juce::File(path.string()));
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream, true));
    if (reader == nullptr)
        return s;
    s.rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels),
                                    static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
    s.x.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
    return s;
}

inline void writeWav(const fs::path& path, const Signal& s)
{
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream(juce::File(path.string()));
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream, s.rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return;
    const float* channels[] = {s.x.data()};
    writer->writeFromFloatArrays(channels, 1, static_cast<int>(s.x.size()));
}

// Times (seconds) at which the signal rises through the middle of its range in [t0, t1),
// each interpolated between the two samples around it. The range is taken between the 1st and
// 99th percentile, so that a start-up spike does not move it, and the signal must fall a fifth
// of the half-range below the middle before the next rise counts, so that ringing on an edge
// counts once. The middle, not the mean, works for the lopsided waves of the logarithmic
// levels (a sawtooth spends most of its time near the bottom).
inline std::vector<double> risingCrossings(const Signal& s, double t0, double t1)
{
    const auto a = static_cast<size_t>(std::max(0.0, t0 * s.rate));
    const auto b = std::min(s.x.size(), static_cast<size_t>(t1 * s.rate));
    std::vector<double> times;
    if (b <= a + 2)
        return times;
    std::vector<float> sorted(s.x.begin() + static_cast<std::ptrdiff_t>(a),
                              s.x.begin() + static_cast<std::ptrdiff_t>(b));
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted[sorted.size() / 100], high = sorted[sorted.size() * 99 / 100];
    const double middle = 0.5 * (low + high), h = 0.1 * (high - low);
    bool above = s.x[a] > middle;
    double lastUp = -1;
    for (size_t i = a + 1; i < b; ++i)
    {
        const double p = s.x[i - 1] - middle, q = s.x[i] - middle;
        if (p < 0 && q >= 0)
            lastUp = (static_cast<double>(i - 1) + p / (p - q)) / s.rate;
        if (!above && q > h && lastUp >= 0)
        {
            times.push_back(lastUp);
            above = true;
        }
        else if (above && q < -h)
            above = false;
    }
    return times;
}

// Cycles per second from the rising crossings in [t0, t1); 0 with fewer than two.
inline double fundamental(const Signal& s, double t0, double t1)
{
    const std::vector<double> c = risingCrossings(s, t0, t1);
    if (c.size() < 2)
        return 0;
    return static_cast<double>(c.size() - 1) / (c.back() - c.front());
}

// The strongest frequency between fLow and fHigh over t0..t1 (Hann-windowed, Goertzel powers in
// steps of a three-hundredth of the band, then a parabola through the top three): one tone of a
// chord, whatever the others play, as long as none of them has power in the band.
inline double peakFrequency(const Signal& s, double t0, double t1, double fLow, double fHigh)
{
    const auto a = static_cast<size_t>(t0 * s.rate);
    const auto b = std::min(s.x.size(), static_cast<size_t>(t1 * s.rate));
    const size_t n = b > a ? b - a : 0;
    if (n < 16)
        return 0;
    auto power = [&](double f)
    {
        const double c = 2 * std::cos(2 * M_PI * f / s.rate);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
            const double s0 = s.x[a + i] * w + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    const double step = (fHigh - fLow) / 300;
    double best = fLow, top = -1;
    for (double f = fLow; f <= fHigh; f += step)
        if (const double p = power(f); p > top)
        {
            top = p;
            best = f;
        }
    const double l = power(best - step), r = power(best + step);
    const double d = l - 2 * top + r;
    return d < 0 ? best + 0.5 * step * (l - r) / d : best;
}

// Noise that holds each value for T seconds has no power at 1/T: the first null of its
// spectrum, searched between fLow and fHigh in 5 Hz steps over Hann-windowed stretches of 2,048
// samples, gives its shift rate whatever filter a renderer puts after the chip.
inline double noiseNull(const Signal& s, double t0, double t1, double fLow, double fHigh)
{
    const size_t n = 2048;
    const auto a = static_cast<size_t>(t0 * s.rate);
    const auto b = std::min(s.x.size(), static_cast<size_t>(t1 * s.rate));
    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
    double best = fLow, least = INFINITY;
    for (double f = fLow; f <= fHigh; f += 5)
    {
        const double w = 2 * M_PI * f / s.rate;
        const double c = 2 * std::cos(w);
        double power = 0;
        for (size_t start = a; start + n <= b; start += n / 2)
        {
            // Goertzel: the power of one frequency in one stretch.
            double s1 = 0, s2 = 0;
            for (size_t i = 0; i < n; ++i)
            {
                const double s0 = s.x[start + i] * window[i] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            power += s1 * s1 + s2 * s2 - c * s1 * s2;
        }
        if (power < least)
        {
            least = power;
            best = f;
        }
    }
    return best;
}

// The root mean square of each `window`-second stretch from the start, scaled so that the
// loudest is 1.
inline std::vector<double> contour(const Signal& s, double window)
{
    const auto n = static_cast<size_t>(window * s.rate);
    std::vector<double> c;
    for (size_t i = 0; i + n <= s.x.size(); i += n)
    {
        double mean = 0, sum = 0;
        for (size_t k = i; k < i + n; ++k)
            mean += s.x[k];
        mean /= static_cast<double>(n);
        for (size_t k = i; k < i + n; ++k)
            sum += (s.x[k] - mean) * (s.x[k] - mean);
        c.push_back(std::sqrt(sum / static_cast<double>(n)));
    }
    const double top = c.empty() ? 0 : *std::max_element(c.begin(), c.end());
    for (double& v : c)
        v = top > 0 ? v / top : 0;
    return c;
}

// Times at which the sound starts after at least `gap` seconds below a tenth of its loudest,
// in 5 ms steps.
inline std::vector<double> onsets(const Signal& s, double gap = 0.05)
{
    const double step = 0.005;
    const std::vector<double> c = contour(s, step);
    std::vector<double> times;
    int quiet = static_cast<int>(gap / step);
    for (size_t i = 0; i < c.size(); ++i)
    {
        if (c[i] > 0.1 && quiet >= static_cast<int>(gap / step))
            times.push_back(static_cast<double>(i) * step);
        quiet = c[i] > 0.1 ? 0 : quiet + 1;
    }
    return times;
}

} // namespace zoral::test
