// The plug-in's state text read from the outside, the way a host test checks it: the voice
// settings of its first line when it has one ("AYVOICES: 3 channels ..."; a state without that
// line plays one voice, poly), the 34 normalized parameter values, the edited and playing
// selections, and for each instrument its name, its 30 stored values, its table and its 16
// arpeggios. Lines only, no parsing rules of
// the plug-in's own: a text this cannot follow gives valid() false.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace xtest
{

class StateLines
{
  public:
    static constexpr int parameters = 34;
    static constexpr int instrumentValues = 30;
    static constexpr int arpeggios = 16;
    static constexpr int rowFields =
        15; // T N E TPeriod T+ TKey NPeriod N+ EPeriod E+ EKey V V+ PW S

    struct Instrument
    {
        std::string name;
        std::vector<float> values;
        int length = 0;
        int loop = 0;
        std::vector<std::vector<int>> rows;
        size_t tableLine = 0; // the line with length and loop
    };

    explicit StateLines(const std::string& text)
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ok = read();
    }

    bool valid() const { return ok; }
    float parameter(int i) const { return params[static_cast<size_t>(i)]; }
    // "1" or "3", and "poly" or "channels".
    const std::string& voices() const { return voiceCount; }
    const std::string& voiceMode() const { return mode; }
    int editedInstrument() const { return edited; }
    int playingInstrument() const { return playing; }
    const Instrument& instrument(int k) const { return instruments[static_cast<size_t>(k)]; }
    int instrumentCount() const { return static_cast<int>(instruments.size()); }

    // The same text with instrument k's table made `length` rows long (rows it gains are all
    // zero) and its loop set.
    std::string withTable(int k, int length, int loop) const
    {
        const Instrument& ins = instrument(k);
        std::string text;
        for (size_t i = 0; i < ins.tableLine; ++i)
            text += lines[i] + "\n";
        text += std::to_string(length) + " " + std::to_string(loop) + "\n";
        const std::string zeroRow = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
        for (int r = 0; r < length; ++r)
            text +=
                r < ins.length ? lines[ins.tableLine + 1 + static_cast<size_t>(r)] + "\n" : zeroRow;
        for (size_t i = ins.tableLine + 1 + ins.rows.size(); i < lines.size(); ++i)
            text += lines[i] + "\n";
        return text;
    }

  private:
    bool read()
    {
        size_t at = 0;
        auto next = [&](std::string& line)
        {
            if (at >= lines.size())
                return false;
            line = lines[at++];
            return true;
        };
        auto numbers = [&](std::vector<int>& out, size_t count)
        {
            std::string line;
            if (!next(line))
                return false;
            std::istringstream fields(line);
            out.assign(count, 0);
            for (int& v : out)
                if (!(fields >> v))
                    return false;
            return true;
        };
        std::string line;
        if (!lines.empty() && lines[0].rfind("AYVOICES:", 0) == 0)
        {
            std::istringstream header(lines[at++].substr(9));
            if (!(header >> voiceCount >> mode))
                return false;
        }
        for (int i = 0; i < parameters; ++i)
        {
            if (!next(line))
                return false;
            params.push_back(std::strtof(line.c_str(), nullptr));
        }
        std::vector<int> pair;
        if (!numbers(pair, 2))
            return false;
        edited = pair[0];
        if (!numbers(pair, 2))
            return false;
        playing = pair[0];
        while (at < lines.size())
        {
            Instrument ins;
            if (!next(line) || line.rfind("AYINS:", 0) != 0)
                return false;
            ins.name = line.substr(6);
            for (int i = 0; i < instrumentValues; ++i)
            {
                if (!next(line))
                    return false;
                ins.values.push_back(std::strtof(line.c_str(), nullptr));
            }
            if (!numbers(pair, 2))
                return false;
            ins.tableLine = at - 1;
            ins.length = pair[0];
            ins.loop = pair[1];
            ins.rows.resize(static_cast<size_t>(ins.length));
            for (auto& row : ins.rows)
                if (!numbers(row, rowFields))
                    return false;
            for (int a = 0; a < arpeggios; ++a)
            {
                if (!numbers(pair, 2))
                    return false;
                std::vector<int> row;
                for (int r = 0; r < pair[0]; ++r)
                    if (!numbers(row, 2))
                        return false;
            }
            instruments.push_back(std::move(ins));
        }
        return !instruments.empty();
    }

    std::vector<std::string> lines;
    std::vector<float> params;
    std::vector<Instrument> instruments;
    std::string voiceCount = "1";
    std::string mode = "poly";
    int edited = -1;
    int playing = -1;
    bool ok = false;
};

} // namespace xtest
