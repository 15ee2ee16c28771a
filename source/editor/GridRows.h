// One visible row of each of the editor's two table grids, and the grids' column geometry.
//
// A grid is a window of 16 rows onto a table of up to 4096. Each visible row is a row-number
// label and one ordinary control per field of the table's row; the controls hold no data of
// their own, the editor fills them from the table and writes a changed control straight into
// the row it shows.
#pragma once

#include "engine/Synth.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace zoral
{

enum class CellKind
{
    Toggle,     // off 0, on 1
    StepSlider, // number with increment and decrement buttons
    BarSlider,  // number drawn as a filled bar
    Choice,     // the volume slide: "-1", "0", "+1"
};

struct GridColumn
{
    const char* field; // the row field it edits, also the last part of the cell's component ID
    const char* title; // drawn over the column by the grid's header
    CellKind kind;
    int x;
    int width;
    int lo;
    int hi;
};

// The columns of the instrument grid, in the order of InstrumentRow's fields.
inline constexpr GridColumn instrumentColumns[] = {
    {"t", "T", CellKind::Toggle, 56, 20, 0, 1},
    {"n", "N", CellKind::Toggle, 80, 20, 0, 1},
    {"e", "E", CellKind::Toggle, 104, 20, 0, 1},
    {"tPeriod", "T period", CellKind::StepSlider, 128, 80, -4095, 4095},
    {"tPlus", "T+", CellKind::Toggle, 208, 20, 0, 1},
    {"tKey", "T key", CellKind::Toggle, 232, 20, 0, 1},
    {"nPeriod", "N period", CellKind::BarSlider, 256, 80, -31, 31},
    {"nPlus", "N+", CellKind::Toggle, 336, 20, 0, 1},
    {"ePeriod", "E period", CellKind::StepSlider, 360, 80, -65535, 65535},
    {"ePlus", "E+", CellKind::Toggle, 440, 20, 0, 1},
    {"eKey", "E key", CellKind::Toggle, 464, 20, 0, 1},
    {"volume", "Volume", CellKind::BarSlider, 488, 80, 0, 15},
    {"vPlus", "V+", CellKind::Choice, 576, 40, -1, 1},
    {"pulseWidth", "Pulse width", CellKind::StepSlider, 632, 80, -4095, 4095},
    {"pPlus", "P+", CellKind::Toggle, 712, 20, 0, 1},
    {"s", "S", CellKind::Toggle, 728, 20, 0, 1},
};
inline constexpr int instrumentCells = 16;
static_assert(sizeof instrumentColumns / sizeof instrumentColumns[0] == instrumentCells);

// The row field of each column.
inline constexpr int32_t InstrumentRow::*instrumentFields[instrumentCells] = {
    &InstrumentRow::t,       &InstrumentRow::n,          &InstrumentRow::e,
    &InstrumentRow::tPeriod, &InstrumentRow::tPlus,      &InstrumentRow::tKey,
    &InstrumentRow::nPeriod, &InstrumentRow::nPlus,      &InstrumentRow::ePeriod,
    &InstrumentRow::ePlus,   &InstrumentRow::eKey,       &InstrumentRow::volume,
    &InstrumentRow::vPlus,   &InstrumentRow::pulseWidth, &InstrumentRow::pPlus,
    &InstrumentRow::s,
};
static_assert(sizeof(InstrumentRow) == instrumentCells * sizeof(int32_t));

// The columns of the arpeggio grid, in the order of ArpeggioRow's fields.
inline constexpr GridColumn arpeggioColumns[] = {
    {"interval", "Interval", CellKind::StepSlider, 832, 80, -127, 127},
    {"iPlus", "I+", CellKind::Toggle, 912, 20, 0, 1},
};
inline constexpr int arpeggioCells = 2;

// Where the row numbers stand in each grid, and where visible row k lies.
inline constexpr const char* numberTitle = "###";
inline constexpr int instrumentNumberX = 8;
inline constexpr int arpeggioNumberX = 784;
inline constexpr int numberWidth = 40;
inline constexpr int gridTop = 284;
inline constexpr int gridRowPitch = 24;
inline constexpr int gridRowHeight = 20;

inline constexpr int rowY(int visibleRow)
{
    return gridTop + gridRowPitch * visibleRow;
}

// The column titles over a grid: each centred over its column (the row numbers' first), and
// moved right where it would otherwise crowd the title before it. The columns are in editor
// coordinates, as the header's own bounds are.
class GridHeader : public juce::Component
{
  public:
    GridHeader(int numberX, const GridColumn* columns, int count);

    void paint(juce::Graphics& g) override;

    // Where each title is drawn, left to right: its x in the header and its width.
    struct Placed
    {
        const char* title;
        float x;
        float width;
    };
    std::vector<Placed> placeTitles() const;

    juce::Font font() const;

  private:
    int numberX;
    const GridColumn* columns;
    int count;
};

struct InstrumentRowEditor
{
    juce::Label number;
    juce::ToggleButton t, n, e;
    juce::Slider tPeriod;
    juce::ToggleButton tPlus, tKey;
    juce::Slider nPeriod;
    juce::ToggleButton nPlus;
    juce::Slider ePeriod;
    juce::ToggleButton ePlus, eKey;
    juce::Slider volume;
    juce::ComboBox vPlus;
    juce::Slider pulseWidth;
    juce::ToggleButton pPlus, s;

    // The cell of a field, 0..15 in column order.
    juce::Component& cell(int field);
};

struct ArpeggioRowEditor
{
    juce::Label number;
    juce::Slider interval;
    juce::ToggleButton iPlus;

    juce::Component& cell(int field)
    {
        return field == 0 ? static_cast<juce::Component&>(interval) : iPlus;
    }
};

// A grid's scroll bar, counting in table rows. The position's whole part is the first row
// shown; it runs from 0 to the table's length - 1, so the view can be scrolled until only the
// last row is left at the top. The thumb is the shown rows' share of that range, a click in
// the track pages by the shown rows, the arrows step one row, and a wheel notch moves three
// (the editor hands it the wheel movements over its grid as well).
class GridScrollBar : public juce::ScrollBar
{
  public:
    explicit GridScrollBar(int shownRows);

    // The whole part of a bar's position. A drag leaves positions such as 62.99999999999999
    // where JUCE keeps a range's end inside the limits (its length is not exactly 16 once
    // moved to a fractional start); within a millionth of a row of the next whole row counts
    // as that row.
    static int rowAt(const juce::ScrollBar& bar);

    // The range becomes 0..length + shownRows - 1, of which shownRows are shown. Moving the
    // position as a result is announced (asynchronously), as any move is.
    void setTableLength(int length);

    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    static constexpr int rowsPerWheelNotch = 3;

  private:
    const int shownRows;
    // Of a smooth wheel's (a touch pad's) movements, the part of a row not scrolled yet.
    double pendingRows = 0.0;
};

// Sets a cell's control to a stored field value without telling anyone. Sliders clamp to
// their range, a toggle is on for any value but 0, and a volume slide outside -1..1 selects
// nothing; the stored value is not touched.
void showCellValue(juce::Component& cell, CellKind kind, int32_t value);

// The value a cell's control stands for, as it is written into the row.
int32_t cellValue(const juce::Component& cell, CellKind kind);

} // namespace zoral
