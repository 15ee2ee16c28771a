/*
 * Connects a grid column's number and kind to the control that edits it, and moves whole numbers
 * into and out of that control. The caller passes the kind along with the cell, and the casts
 * trust it unchecked, so the two must come from the same column.
 */
#include "editor/GridRows.h"

namespace zoral
{

juce::Component& InstrumentRowEditor::cell(int field)
{
    // Must keep the order of instrumentColumns: a swapped pair of different control types would be
    // cast to the wrong class.
    juce::Component* const cells[instrumentCells] = {
        &t,       &n,     &e,    &tPeriod, &tPlus, &tKey,       &nPeriod, &nPlus,
        &ePeriod, &ePlus, &eKey, &volume,  &vPlus, &pulseWidth, &pPlus,   &s};
    // An index outside the table lands on the nearest end: -1 gives t, 16 gives s.
    return *cells[juce::jlimit(0, instrumentCells - 1, field)];
}

void showCellValue(juce::Component& cell, CellKind kind, int32_t value)
{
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
            // Undoes the offset of showCellValue: id 3 gives 1, and id 0, nothing selected, gives
            // -2.
            return static_cast<const juce::ComboBox&>(cell).getSelectedId() - 2;
    }
    return 0;
}

} // namespace zoral
