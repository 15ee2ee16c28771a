/*
 * Moves values between table rows and the controls that show them, and handles the grids' titles
 * and scrolling. showCellValue and cellValue are a pair: one puts a stored number into a control,
 * the other reads it back, and both rely on the column's CellKind to know the control's type.
 * GridHeader works out title positions afresh at each paint, while GridScrollBar keeps its
 * position in table rows and carries fractions of a row between smooth wheel movements.
 */
#include "editor/GridRows.h"

#include <algorithm>
#include <cmath>

namespace zoral
{

juce::Component& InstrumentRowEditor::cell(int field)
{
    // The order must match instrumentColumns, since one index picks both the cell and its kind. An
    // index out of range is clamped: -1 gives t, 16 gives s.
    juce::Component* const cells[instrumentCells] = {
        &t,       &n,     &e,    &tPeriod, &tPlus, &tKey,       &nPeriod, &nPlus,
        &ePeriod, &ePlus, &eKey, &volume,  &vPlus, &pulseWidth, &pPlus,   &s};
    return *cells[juce::jlimit(0, instrumentCells - 1, field)];
}

void showCellValue(juce::Component& cell, CellKind kind, int32_t value)
{
    // The casts are unchecked, so kind must be the one that belongs to this control.
    switch (kind)
    {
        case CellKind::Toggle:
            static_cast<juce::ToggleButton&>(cell).setToggleState(value != 0,
                                                                  juce::dontSendNotification);
            break;
        case CellKind::StepSlider:
        case CellKind::BarSlider:
            static_cast<juce::Slider&>(cell).setValue(value, juce::dontSendNotification);
            break;
        case CellKind::Choice:
            // Items "-1", "0", "+1" have the ids 1, 2, 3; id 0 selects nothing.
            static_cast<juce::ComboBox&>(cell).setSelectedId(
                value >= -1 && value <= 1 ? value + 2 : 0, juce::dontSendNotification);
            break;
    }
}

// Only the pointer to the columns is kept, so the array must outlive the header.
GridHeader::GridHeader(int numberX_, const GridColumn* columns_, int count_)
    : numberX(numberX_), columns(columns_), count(count_)
{
    // The instrument grid's header reaches over the top of its scroll bar: clicks pass through.
    setInterceptsMouseClicks(false, false);
}

juce::Font GridHeader::font() const
{
    return juce::Font(14.0f, juce::Font::plain);
}

std::vector<GridHeader::Placed> GridHeader::placeTitles() const
{
    // Titles wider than their column (a toggle's 20 pixels) would touch the next one.
    constexpr float minimumGap = 4.0f;
    const juce::Font f = font();
    std::vector<Placed> placed;
    // Starting one gap to the left of 0 lets the first title begin at 0.
    float end = -minimumGap;
    const auto place = [&](const char* title, int columnX, int columnWidth)
    {
        const float width = f.getStringWidthFloat(title);
        const float centred =
            static_cast<float>(columnX - getX()) + (static_cast<float>(columnWidth) - width) * 0.5f;
        // For example, a title 30 wide over a column at 712, 20 wide, in a header at x 8 centres
        // at 704 - 5 = 699. If the title before it ends at 697, it moves to 701.
        const float x = std::max(centred, end + minimumGap);
        placed.push_back({title, x, width});
        end = x + width;
    };
    place(numberTitle, numberX, numberWidth);
    for (int i = 0; i < count; ++i)
        place(columns[i].title, columns[i].x, columns[i].width);
    return placed;
}

void GridHeader::paint(juce::Graphics& g)
{
    g.setFont(font());
    g.setColour(juce::Colours::black);
    const auto height = static_cast<float>(getHeight());
    for (const Placed& p : placeTitles())
        g.drawText(p.title, juce::Rectangle<float>(p.x, 0.0f, p.width + 1.0f, height),
                   juce::Justification::centredLeft, false);
}

GridScrollBar::GridScrollBar(int shownRows_) : juce::ScrollBar(true), shownRows(shownRows_)
{
    setAutoHide(false);
    // The same limits as setTableLength gives for a table of one row.
    setRangeLimits(0.0, shownRows, juce::dontSendNotification);
    setCurrentRange(0.0, shownRows, juce::dontSendNotification);
}

int GridScrollBar::rowAt(const juce::ScrollBar& bar)
{
    return static_cast<int>(std::floor(bar.getCurrentRangeStart() + 1e-6));
}

void GridScrollBar::setTableLength(int length)
{
    // Limits of at least shownRows keep the thumb's size whole.
    setRangeLimits(0.0, static_cast<double>(std::max(length, 1) + shownRows - 1));
}

void GridScrollBar::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A wheel's notch comes as one movement, whatever size the platform gives it; a touch
    // pad's movements add up, in notches of JUCE's size on Linux (50 / 256).
    constexpr double notch = 50.0 / 256.0;
    // A purely sideways movement has no deltaY; without this return a notched wheel would scroll
    // down on it.
    if (wheel.deltaY == 0.0f)
        return;
    double rows = 0.0;
    if (wheel.isSmooth)
    {
        // Wheel up is positive and lowers the row number. A deltaY of -0.05 adds about 0.77 row,
        // so the second such movement scrolls one row and leaves about 0.54 pending.
        pendingRows -= wheel.deltaY / notch * rowsPerWheelNotch;
        rows = std::trunc(pendingRows);
        pendingRows -= rows;
    }
    else
        rows = wheel.deltaY > 0.0f ? -rowsPerWheelNotch : rowsPerWheelNotch;
    // Counting from the whole row drops any fraction a drag left, so the wheel lands on whole
    // rows.
    if (rows != 0.0)
        setCurrentRangeStart(rowAt(*this) + rows);
}

int32_t cellValue(const juce::Component& cell, CellKind kind)
{
    switch (kind)
    {
        case CellKind::Toggle:
            return static_cast<const juce::ToggleButton&>(cell).getToggleState() ? 1 : 0;
        case CellKind::StepSlider:
        case CellKind::BarSlider:
            // The step of 1 keeps the value whole.
            return static_cast<int32_t>(static_cast<const juce::Slider&>(cell).getValue());
        case CellKind::Choice:
            return static_cast<const juce::ComboBox&>(cell).getSelectedId() - 2;
    }
    return 0;
}

} // namespace zoral
