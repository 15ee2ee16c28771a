// zoral_host_check: the checks behind the Ardour host tests.
//
//   compare REF.wav HOST.wav [--gain-db G] [--max-lag N] [--tolerance T]
//       Every channel of HOST must be REF (mono) scaled by G dB and delayed by one lag, found
//       by search within +-N samples; the largest difference must stay within T times the
//       peak of REF. Prints the lag and the differences.
//   same A.wav B.wav [--tolerance T]
//       Both files hold the same samples: bit-identical, or with T, no sample further apart
//       than T (absolute). Prints how many differ and by how much.
//   state-get FORMAT SESSION_DIR OUT.aystate
//   state-set FORMAT SESSION_DIR IN.aystate
//       Reads or replaces the plug-in's state text in a saved Ardour session "zoral", as the
//       host stores it for FORMAT (VST2, VST3 or LV2).
//
// Exit status: 0 when the check holds, 1 when it does not, 2 on bad input.
#include "support/JuceWav.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Thrown for bad input by the helpers below and turned into exit status 2 by main. It does not
// derive from std::exception, so main needs a separate catch for it. A check that runs but does
// not hold returns 1 instead of throwing.
struct Failure
{
    std::string message;
};

std::string readFile(const std::string& path)
{
    // Binary mode keeps every byte as stored, so positions found in the text stay valid when the
    // same text is written back.
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw Failure{path + ": cannot be read"};
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps: a stream that failed to open stays failed through the write.
    if (!f)
        throw Failure{path + ": cannot be written"};
}

// --- WAV ---------------------------------------------------------------------------------

zoral::test::Wav readWav(const std::string& path)
{
    zoral::test::Wav w = zoral::test::readWav(path);
    // The reader reports problems through the error field, not by throwing; here they become a
    // Failure like any other bad input.
    if (!w.error.empty())
        throw Failure{w.error};
    // Rejecting a file without channels here is what lets compare use channels[0] without a test
    // of its own.
    if (!w.isFloat32() || w.channels.empty())
        throw Failure{path + ": not 32-bit float samples"};
    return w;
}

// Largest |host[j] - gain * ref[j - lag]| over the host samples that have a reference sample,
// looking at every `stride`-th sample.
double maxDifference(const std::vector<float>& host, const std::vector<float>& ref, double gain,
                     long lag, size_t stride)
{
    double worst = 0.0;
    const long n = static_cast<long>(host.size());
    const long m = static_cast<long>(ref.size());
    // The indices are signed because the lag may be negative. With lag 3, host[3] is held against
    // ref[0], and the loop starts at 3 so that j - lag never drops below zero. With lag -3,
    // host[0] is held against ref[3], and the second condition ends the loop when the reference
    // runs out.
    for (long j = std::max(0L, lag); j < n && j - lag < m; j += static_cast<long>(stride))
        worst = std::max(worst, std::fabs(static_cast<double>(host[static_cast<size_t>(j)]) -
                                          gain * ref[static_cast<size_t>(j - lag)]));
    return worst;
}

// First finds the lag on one channel, then applies that single lag to every channel, so a channel
// delayed differently from the first shows up as a difference. The gain is taken as given and not
// fitted.
int compare(const std::string& refPath, const std::string& hostPath, double gainDb, long maxLag,
            double tolerance)
{
    const zoral::test::Wav ref = readWav(refPath);
    const zoral::test::Wav host = readWav(hostPath);
    if (ref.channels.size() != 1)
        throw Failure{refPath + ": the reference must be mono"};
    // A lag in whole samples only means something when both files run at the same rate.
    if (ref.sampleRate != host.sampleRate)
        throw Failure{"sample rates differ: " + std::to_string(ref.sampleRate) + " and " +
                      std::to_string(host.sampleRate)};
    const std::vector<float>& r = ref.channels[0];
    double peak = 0.0;
    for (float v : r)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    double hostPeak = 0.0;
    for (const auto& ch : host.channels)
        for (float v : ch)
            hostPeak = std::max(hostPeak, std::fabs(static_cast<double>(v)));
    // Decibels to an amplitude factor: 0 dB gives 1, 20 dB gives 10, and -6 dB gives about 0.501.
    const double gain = std::pow(10.0, gainDb / 20.0);

    // Coarse search on every 8th sample of the first channel, then the exact figure.
    long bestLag = 0;
    // No difference is negative, so -1 marks that no lag has been tried yet and the first one is
    // always accepted. The comparison is strict, so between equally good lags the lowest wins.
    double best = -1.0;
    for (long lag = -maxLag; lag <= maxLag; ++lag)
    {
        // With the default N of 4096 this runs for 8193 lags, and the stride of 8 cuts the cost of
        // each. The value only ranks the lags; the verdict uses the full pass further down.
        const double d = maxDifference(host.channels[0], r, gain, lag, 8);
        if (best < 0.0 || d < best)
        {
            best = d;
            bestLag = lag;
        }
    }
    // From here every sample counts. The largest difference decides the result, while the rms,
    // taken over all channels together, is only printed.
    double worst = 0.0;
    double sumSquares = 0.0;
    size_t counted = 0;
    for (const auto& ch : host.channels)
    {
        worst = std::max(worst, maxDifference(ch, r, gain, bestLag, 1));
        for (long j = std::max(0L, bestLag);
             j < static_cast<long>(ch.size()) && j - bestLag < static_cast<long>(r.size()); ++j)
        {
            const double d =
                ch[static_cast<size_t>(j)] - gain * r[static_cast<size_t>(j - bestLag)];
            sumSquares += d * d;
            ++counted;
        }
    }
    const double rms = counted > 0 ? std::sqrt(sumSquares / static_cast<double>(counted)) : 0.0;
    // A separate floor, because a silent host can pass the difference test: at -100 dB the
    // expected signal is only 0.00001 of the reference peak, well inside the default tolerance of
    // 0.0001.
    const bool audible = hostPeak >= 0.01;
    // The limit is relative to the peak of REF before the gain is applied: a peak of 0.5 and a
    // tolerance of 0.0001 allow 0.00005. An all-zero reference has no scale to measure against and
    // fails.
    const bool close = peak > 0.0 && worst <= tolerance * peak;
    std::printf("lag %ld samples, %zu channel(s), reference peak %.4f, host peak %.4f, "
                "max |diff| %.3g (%.3g of peak), rms diff %.3g\n",
                bestLag, host.channels.size(), peak, hostPeak, worst,
                peak > 0.0 ? worst / peak : 0.0, rms);
    if (!audible)
        std::printf("FAIL: the host render is silent\n");
    if (!close)
        std::printf("FAIL: differs by more than %.3g of the peak\n", tolerance);
    return audible && close ? 0 : 1;
}

int same(const std::string& aPath, const std::string& bPath, double tolerance)
{
    const zoral::test::Wav a = readWav(aPath);
    const zoral::test::Wav b = readWav(bPath);
    // Different shapes are a failed check, not bad input, hence status 1. Past this point one pair
    // of indices is valid in both files.
    if (a.channels.size() != b.channels.size() || a.frames() != b.frames())
    {
        std::printf("FAIL: shapes differ (%zu x %zu and %zu x %zu)\n", a.channels.size(),
                    a.frames(), b.channels.size(), b.frames());
        return 1;
    }
    // Counts samples over all channels, so a stereo frame can add two.
    size_t differing = 0;
    double worst = 0.0;
    for (size_t c = 0; c < a.channels.size(); ++c)
        for (size_t i = 0; i < a.frames(); ++i)
            if (std::memcmp(&a.channels[c][i], &b.channels[c][i], sizeof(float)) != 0)
            {
                ++differing;
                worst = std::max(
                    worst, std::fabs(static_cast<double>(a.channels[c][i]) - b.channels[c][i]));
            }
    if (differing == 0)
    {
        std::printf("bit-identical: %zu channel(s) x %zu samples\n", a.channels.size(), a.frames());
        return 0;
    }
    if (worst <= tolerance)
    {
        std::printf("the same audio: %zu of %zu samples differ, by up to %.3g (allowed %.3g)\n",
                    differing, a.channels.size() * a.frames(), worst, tolerance);
        return 0;
    }
    std::printf("FAIL: %zu samples differ, by up to %.3g\n", differing, worst);
    return 1;
}

// --- Plug-in state inside an Ardour session ------------------------------------------------

struct Span
{
    // Half-open range of byte positions: begin is the first byte inside, end the first byte after.
    // It holds only for the text it was found in, and only until that text changes.
    size_t begin;
    size_t end;
};

// Finds what lies between the first `open` at or after `from` and the next `close` behind it. For
// the text id="42" with open id=" and close " the result is 4 to 6, which is 42. The search for
// `close` starts after `open`, or the quote that ends `open` itself would match.
Span between(const std::string& text, size_t from, const std::string& open,
             const std::string& close)
{
    const size_t a = text.find(open, from);
    if (a == std::string::npos)
        throw Failure{"\"" + open + "\" not found in the session"};
    const size_t b = text.find(close, a + open.size());
    if (b == std::string::npos)
        throw Failure{"\"" + close + "\" not found in the session"};
    return {a + open.size(), b};
}

// Where the plug-in processor's own element starts: the first processor of type `type`.
size_t processorStart(const std::string& session, const std::string& type)
{
    const size_t p = session.find("type=\"" + type + "\"");
    if (p == std::string::npos)
        throw Failure{"no processor of type " + type + " in the session"};
    // Steps back from the type attribute to the start of its element, so that attributes written
    // before the type, such as the id, are also found by a forward search.
    return session.rfind("<Processor", p);
}

std::string attribute(const std::string& text, size_t from, const std::string& name)
{
    // A `from` of npos, left by an earlier search that failed, finds nothing here and ends in a
    // Failure.
    const Span s = between(text, from, name + "=\"", "\"");
    return text.substr(s.begin, s.end - s.begin);
}

std::string fromBase64(const std::string& text)
{
    juce::MemoryOutputStream out;
    if (!juce::Base64::convertFromBase64(out, juce::StringRef(text.c_str())))
        throw Failure{"invalid base64 in the session"};
    // The length is passed explicitly because decoded VST3 data holds zero bytes, which would
    // otherwise end the string early.
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

std::string toBase64(const std::string& bytes)
{
    return juce::Base64::toBase64(bytes.data(), bytes.size()).toStdString();
}

// A VST3 preset container as Ardour stores the component state: "VST3", a version, the
// 32-character class id, the offset of the chunk list; the chunks; then "List", a count and
// per chunk an id, an offset and a size (little-endian 32- and 64-bit numbers).
struct Vst3Container
{
    std::string header; // the first 40 bytes: magic, version, class id
    // Offsets and sizes are not kept, since writeVst3 works them out again from the data. A chunk
    // can therefore change length freely between parsing and writing.
    struct Chunk
    {
        std::string id;
        std::string data;
    };
    std::vector<Chunk> chunks;
};

// Reads up to 4 bytes, starting with the last and most significant one. The bytes 30 01 00 00
// (hex) give 0x130, which is 304. The cast to unsigned char keeps bytes above 0x7F from being
// sign-extended into the higher bits. The caller makes sure that p + bytes lies inside b.
uint32_t le(const std::string& b, size_t p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[p + static_cast<size_t>(i)]);
    return v;
}

uint64_t le64(const std::string& b, size_t p)
{
    return static_cast<uint64_t>(le(b, p, 4)) | (static_cast<uint64_t>(le(b, p + 4, 4)) << 32);
}

// The inverse of le and le64: appends the lowest byte first, so 304 in 4 bytes becomes 30 01 00 00
// (hex).
void putLe(std::string& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

Vst3Container parseVst3(const std::string& b)
{
    // 48 bytes are the 40-byte header plus the 8-byte offset of the chunk list, which is read
    // next.
    if (b.size() < 48 || b.compare(0, 4, "VST3") != 0)
        throw Failure{"the VST3 state is not a VST3 preset container"};
    Vst3Container c;
    c.header = b.substr(0, 40);
    const uint64_t list = le64(b, 40);
    if (list + 8 > b.size() || b.compare(static_cast<size_t>(list), 4, "List") != 0)
        throw Failure{"the VST3 state has no chunk list"};
    const uint32_t count = le(b, static_cast<size_t>(list) + 4, 4);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The entries follow the 8 bytes of "List" and count, at 20 bytes each: 4 for the id, 8
        // for the offset, 8 for the size. With the list at 168, entry 1 starts at 196 and ends at
        // 216.
        const size_t e = static_cast<size_t>(list) + 8 + i * 20;
        if (e + 20 > b.size())
            throw Failure{"the VST3 chunk list is cut short"};
        const uint64_t offset = le64(b, e + 4);
        const uint64_t size = le64(b, e + 12);
        if (offset + size > b.size())
            throw Failure{"a VST3 chunk lies outside the state"};
        c.chunks.push_back(
            {b.substr(e, 4), b.substr(static_cast<size_t>(offset), static_cast<size_t>(size))});
    }
    return c;
}

// Lays the chunks out back to back from byte 48 and puts the list after them. Chunks of 100 and 20
// bytes land at 48 and 148, the list at 168, and the whole takes 216 bytes. Everything but the
// header is rebuilt, because a new state text of another length moves all that follows it.
std::string writeVst3(const Vst3Container& c)
{
    std::string body;
    std::vector<std::pair<uint64_t, uint64_t>> places;
    for (const auto& chunk : c.chunks)
    {
        // The offset has to be taken before the data is appended, while body.size() is still where
        // this chunk begins.
        places.push_back({48 + body.size(), chunk.data.size()});
        body += chunk.data;
    }
    std::string out = c.header;
    putLe(out, 48 + body.size(), 8);
    out += body;
    out += "List";
    putLe(out, c.chunks.size(), 4);
    for (size_t i = 0; i < c.chunks.size(); ++i)
    {
        out += c.chunks[i].id;
        putLe(out, places[i].first, 8);
        putLe(out, places[i].second, 8);
    }
    return out;
}

// JUCE's VST3 component state is the processor's state text followed by the framework's own
// binary block, which starts with a zero byte; the text never holds one.
Vst3Container::Chunk& componentChunk(Vst3Container& c)
{
    for (auto& chunk : c.chunks)
        if (chunk.id == "Comp")
            return chunk;
    throw Failure{"the VST3 state has no component chunk"};
}

// The three members belong together: stateSet replaces the span in the text and writes that text
// back to the same file.
struct Located
{
    std::string file; // the file holding the state
    std::string text; // its whole content
    Span span;        // where the encoded state lies in it
};

// Ends with the opening quote of the value, so the span found with it starts at the first
// character of the encoded state.
const std::string lv2StateKey = "<http://quillfen.example/plugins/zoral:StateString> \"";

Located locate(const std::string& format, const std::string& dir)
{
    Located l;
    l.file = dir + "/zoral.ardour";
    l.text = readFile(l.file);
    if (format == "VST2")
    {
        const size_t p = processorStart(l.text, "lxvst");
        l.span = between(l.text, p, "<chunk program=\"0\">", "</chunk>");
    }
    else if (format == "VST3")
    {
        // Starting at the processor skips any chunk elements that come earlier in the session.
        const size_t p = processorStart(l.text, "vst3");
        l.span = between(l.text, p, "<chunk>", "</chunk>");
    }
    else if (format == "LV2")
    {
        const size_t p = processorStart(l.text, "lv2");
        // For LV2 the session only names the directory of the state. With id 123 and state-dir
        // state1 the file is plugins/123/state1/state.ttl under the session directory. Both values
        // are copied out before l.text is overwritten with that file.
        const std::string id = attribute(l.text, p, "id");
        const std::string stateDir = attribute(l.text, l.text.find("<lv2 ", p), "state-dir");
        l.file = dir + "/plugins/" + id + "/" + stateDir + "/state.ttl";
        l.text = readFile(l.file);
        // Searches from 0 because p is a position in the session text, which l.text no longer
        // holds.
        l.span = between(l.text, 0, lv2StateKey, "\"");
    }
    else
        throw Failure{"unknown format " + format + " (VST2, VST3 or LV2)"};
    return l;
}

std::string decodeState(const std::string& format, const std::string& encoded)
{
    if (format == "VST2")
        return fromBase64(encoded);
    if (format == "VST3")
    {
        Vst3Container c = parseVst3(fromBase64(encoded));
        const std::string& data = componentChunk(c).data;
        // Keeps only the state text. When there is no zero byte, find gives npos and substr
        // returns the whole chunk.
        return data.substr(0, data.find('\0'));
    }
    // Only LV2 gets this far, as locate has already thrown on unknown names. MemoryBlock has a
    // text encoding of its own, with the byte count in front, which is not interchangeable with
    // the standard Base64 used for the other two formats.
    juce::MemoryBlock block;
    if (!block.fromBase64Encoding(juce::StringRef(encoded.c_str())))
        throw Failure{"invalid state string in the LV2 state"};
    return block.toString().toStdString();
}

// `encoded` is the state now in the session. VST3 needs it for the parts that must survive: the
// header, the other chunks and the framework's block. VST2 and LV2 hold nothing but the state, so
// there it is ignored.
std::string encodeState(const std::string& format, const std::string& encoded,
                        const std::string& state)
{
    if (format == "VST2")
        return toBase64(state);
    if (format == "VST3")
    {
        Vst3Container c = parseVst3(fromBase64(encoded));
        auto& comp = componentChunk(c);
        const size_t end = comp.data.find('\0');
        // Swaps the text in front of the first zero byte and keeps the rest, zero included: old
        // text, zero, block becomes new text, zero, block.
        comp.data = state + (end == std::string::npos ? std::string() : comp.data.substr(end));
        return toBase64(writeVst3(c));
    }
    return juce::MemoryBlock(state.data(), state.size()).toBase64Encoding().toStdString();
}

int stateGet(const std::string& format, const std::string& dir, const std::string& out)
{
    const Located l = locate(format, dir);
    // Decoding comes before writing, so a state that cannot be decoded leaves the output file
    // untouched.
    const std::string state =
        decodeState(format, l.text.substr(l.span.begin, l.span.end - l.span.begin));
    writeFile(out, state);
    std::printf("%s state: %zu bytes from %s\n", format.c_str(), state.size(), l.file.c_str());
    return 0;
}

int stateSet(const std::string& format, const std::string& dir, const std::string& in)
{
    Located l = locate(format, dir);
    const std::string encoded = l.text.substr(l.span.begin, l.span.end - l.span.begin);
    const std::string state = readFile(in);
    const std::string replaced = encodeState(format, encoded, state);
    // Decodes the result again before the session is touched. This catches a text that the format
    // cannot carry, for example one with a zero byte for VST3, where decoding stops at that byte.
    if (decodeState(format, replaced) != state)
        throw Failure{"the new state does not read back"};
    // The new text may be longer or shorter than the old one, so l.span no longer fits l.text
    // after this.
    l.text.replace(l.span.begin, l.span.end - l.span.begin, replaced);
    writeFile(l.file, l.text);
    std::printf("%s state: %zu bytes into %s\n", format.c_str(), state.size(), l.file.c_str());
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: zoral_host_check compare REF.wav HOST.wav [--gain-db G] "
                 "[--max-lag N] [--tolerance T]\n"
                 "       zoral_host_check same A.wav B.wav [--tolerance T]\n"
                 "       zoral_host_check state-get|state-set VST2|VST3|LV2 SESSION_DIR FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        if (args.size() >= 3 && args[0] == "compare")
        {
            double gainDb = 0.0;
            long maxLag = 4096;
            double tolerance = 1e-4;
            // Options come in name and value pairs after the two file names, in any order; a
            // repeated option takes its last value.
            for (size_t i = 3; i + 1 < args.size(); i += 2)
            {
                if (args[i] == "--gain-db")
                    gainDb = std::stod(args[i + 1]);
                else if (args[i] == "--max-lag")
                    maxLag = std::stol(args[i + 1]);
                else if (args[i] == "--tolerance")
                    tolerance = std::stod(args[i + 1]);
                else
                    return usage();
            }
            return compare(args[1], args[2], gainDb, maxLag, tolerance);
        }
        if (args.size() == 3 && args[0] == "same")
            return same(args[1], args[2], 0.0);
        if (args.size() == 5 && args[0] == "same" && args[3] == "--tolerance")
            return same(args[1], args[2], std::stod(args[4]));
        if (args.size() == 4 && args[0] == "state-get")
            return stateGet(args[1], args[2], args[3]);
        if (args.size() == 4 && args[0] == "state-set")
            return stateSet(args[1], args[2], args[3]);
        return usage();
    }
    catch (const Failure& f)
    {
        std::fprintf(stderr, "zoral_host_check: %s\n", f.message.c_str());
        return 2;
    }
    catch (const std::exception& e)
    {
        // Also reached when std::stod or std::stol is given something that is not a number, so a
        // malformed option value ends with status 2.
        std::fprintf(stderr, "zoral_host_check: %s\n", e.what());
        return 2;
    }
}
