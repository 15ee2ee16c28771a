#include "editor/AYGUI.h"

#include "editor/DesktopScale.h"
#include "editor/Dialogs.h"
#include "processor/AY.h"

namespace zoral
{

using editor::FileAction;

// The processor's parameter interface is JUCE's index-based one (see AY.cpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace
{

constexpr int editorWidth = 980;
constexpr int editorHeight = 700;
// Twenty ticks a second, which is also about the longest a value changed by the host waits before
// its control shows it.
constexpr int refreshIntervalMs = 50;

constexpr juce::uint32 white = 0xffffffff;
constexpr juce::uint32 red = 0xffff0000;
constexpr juce::uint32 black = 0xff000000;

// Property names that tag a control for the callbacks. The first holds a parameter index; the
// other two hold a row on screen, counted from the top of the grid and not from the start of the
// table.
constexpr const char* parameterProperty = "parameter";
constexpr const char* instrumentProperty = "instrument";
constexpr const char* arpProperty = "arp";

void setupCell(juce::Component& cell, CellKind kind, int lo, int hi, AYGUI& listener)
{
    switch (kind)
    {
        case CellKind::Toggle:
            setupToggle(static_cast<juce::ToggleButton&>(cell), &listener);
            break;
        case CellKind::StepSlider:
            setupStepSlider(static_cast<juce::Slider&>(cell), lo, hi, 1.0, &listener);
            break;
        case CellKind::BarSlider:
            setupBarSlider(static_cast<juce::Slider&>(cell), lo, hi, 1.0, &listener);
            break;
        case CellKind::Choice:
            setupChoiceBox(static_cast<juce::ComboBox&>(cell), {"-1", "0", "+1"}, &listener);
            break;
    }
    // The wheel over a grid scrolls it rather than changing the cell under the mouse.
    if (auto* slider = dynamic_cast<juce::Slider*>(&cell))
        slider->setScrollWheelEnabled(false);
}

// A parameter control shows a plain value: a choice box the item of the value plus one, a
// toggle on for anything but 0, a slider the value clamped into its own range.
void showParameter(juce::Component& control, float v)
{
    // JUCE keeps item id 0 for "nothing selected", hence the shift by one: value 2 selects id 3.
    // The setters here are all silent, because a notification would send the timer's own refresh
    // back through pushParameter as if the user had made the change.
    if (auto* box = dynamic_cast<juce::ComboBox*>(&control))
        box->setSelectedId(static_cast<int>(v) + 1, juce::dontSendNotification);
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&control))
        toggle->setToggleState(v != 0.0f, juce::dontSendNotification);
    else if (auto* slider = dynamic_cast<juce::Slider*>(&control))
        slider->setValue(v, juce::dontSendNotification);
}

// Reads back what showParameter wrote, so the two must change together: id 3 in a choice box gives
// 2, and a toggle that is on gives 1. A box with nothing selected has id 0 and gives -1, and a
// component of another type gives 0.
double plainOf(juce::Component& control)
{
    if (auto* box = dynamic_cast<juce::ComboBox*>(&control))
        return box->getSelectedId() - 1;
    if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&control))
        return toggle->getToggleState() ? 1.0 : 0.0;
    if (auto* slider = dynamic_cast<juce::Slider*>(&control))
        return slider->getValue();
    return 0.0;
}

// A name is 8-bit text, one character per byte. It is shown up to its first zero byte, as
// the host shows it.
juce::String nameText(const uint8_t* bytes, int32_t length)
{
    // Each byte becomes the character with the same code, so 0xE9 turns into U+00E9; the text is
    // not decoded as UTF-8. A length of 0 gives an empty string without reading the bytes.
    juce::String text;
    for (int32_t i = 0; i < length && bytes[i] != 0; ++i)
        text += juce::String::charToString(static_cast<juce::juce_wchar>(bytes[i]));
    return text;
}

// Red marks the rows that repeat, from the loop row to the last row of the table. With length 8
// and loop 5, rows 5, 6 and 7 are red, while rows 0 to 4 and the numbers from 8 on, past the end,
// are black.
void showRowNumber(juce::Label& number, int row, TableBounds bounds)
{
    const bool looped = row >= bounds.loop && row < bounds.length;
    number.setColour(juce::Label::textColourId, juce::Colour(looped ? red : black));
    number.setText(juce::String(row), juce::dontSendNotification);
}

// For row 3 of the instrument grid and the field "number" this gives "instrumentRows[3].number".
// The row is the one on screen, so the ID of a cell stays the same when the grid scrolls.
juce::String cellID(const char* grid, int row, const char* field)
{
    return juce::String(grid) + "[" + juce::String(row) + "]." + field;
}

} // namespace

// --- The component table -----------------------------------------------------------------------

namespace
{

using Drive = AYGUI::Drive;

constexpr Drive nothing()
{
    return {};
}

constexpr Drive parameter(ParameterIndex index, double top = 0.0)
{
    Drive d;
    d.target = Drive::Target::Parameter;
    d.parameter = index;
    d.top = top;
    return d;
}

constexpr Drive file(FileAction action)
{
    Drive d;
    d.target = Drive::Target::File;
    d.action = action;
    return d;
}

constexpr Drive header(void (AYGUI::*handler)(int), int lo, int hi)
{
    Drive d;
    d.target = Drive::Target::Header;
    d.handler = handler;
    d.lo = lo;
    d.hi = hi;
    return d;
}

// A slider's range and step: a parameter control's from its parameter's row (whole steps for
// an int parameter, hundredths for a real one), a header control's whole numbers.
struct SliderRange
{
    double lo, hi, step;
};

SliderRange sliderRange(const Drive& d)
{
    if (d.target != Drive::Target::Parameter)
        return {static_cast<double>(d.lo), static_cast<double>(d.hi), 1.0};
    const ParameterInfo& info = parameterTable[d.parameter];
    return {info.lo, d.top != 0.0 ? d.top : info.hi, info.kind == ParameterKind::Int ? 1.0 : 0.01};
}

} // namespace

std::array<AYGUI::Control, AYGUI::numControls> AYGUI::componentTable()
{
    using enum Kind;
    using enum FileAction;
    juce::Label* const c = captions.data();
    // The 60 components in the order in which they are created and added: later ones lie above
    // earlier ones where they overlap. One row per control; its component ID is the member's
    // name.
    // clang-format off
#define ZORAL_CONTROL(member, kind, text, x, y, w, h, drive) Control{&member, kind, #member, text, {x, y, w, h}, drive}
#define ZORAL_CAPTION(n, id, text, x, y, w, h) Control{c + n, Caption, id, text, {x, y, w, h}, nothing()}
    return {{
        ZORAL_CONTROL(instrumentScrollBar,  ScrollBar, "",                 752, 260,  22, 430, nothing()),
        ZORAL_CONTROL(arpeggioScrollBar,    ScrollBar, "",                 936, 260,  22, 430, nothing()),
        ZORAL_CONTROL(instrumentHeader,     Header, "",                      8, 260, 750,  24, nothing()),
        ZORAL_CONTROL(arpeggioHeader,       Header, "",                    784, 260, 152,  24, nothing()),
        ZORAL_CONTROL(masterVolumeSlider,   Bar,    "",                    856,   8, 100,  24, parameter(pMasterVolume)),
        ZORAL_CAPTION(0, "chipTypeCaption", "Chip type:",                    8,   8, 120,  24),
        ZORAL_CONTROL(chipClockSlider,      Bar,    "",                    376,   8, 100,  24, parameter(pChipClock)),
        ZORAL_CAPTION(1, "chipClockCaption", "Chip clock:",                248,   8, 120,  24),
        ZORAL_CONTROL(chipTypeBox,          Choice, "AY|YM",               136,   8, 100,  24, parameter(pChipType)),
        ZORAL_CAPTION(2, "playRateCaption", "Play rate:",                  488,   8, 120,  24),
        ZORAL_CAPTION(3, "masterVolumeCaption", "Master volume:",          728,   8, 120,  24),
        ZORAL_CONTROL(playRateSlider,       Bar,    "",                    616,   8, 100,  24, parameter(pPlayRate)),
        ZORAL_CAPTION(4, "envMulCaption", "Env. multiplier:",                8, 136, 120,  24),
        ZORAL_CAPTION(5, "envDivCaption", "Env. divider:",                   8, 168, 120,  24),
        ZORAL_CAPTION(6, "envShapeCaption", "Env. shape:",                   8, 200, 120,  24),
        ZORAL_CAPTION(7, "pbRangeCaption", "P.b. range:",                    8, 104, 120,  24),
        ZORAL_CAPTION(8, "insLengthCaption", "Ins. length:",               248, 168, 120,  24),
        ZORAL_CONTROL(insLengthSlider,      Step,   "",                    376, 168, 100,  24, header(&AYGUI::changeInstrumentLength, 1, 4096)),
        ZORAL_CAPTION(9, "insLoopCaption", "Ins. loop:",                   248, 200, 120,  24),
        ZORAL_CONTROL(insLoopSlider,        Step,   "",                    376, 200, 100,  24, header(&AYGUI::changeInstrumentLoop, 0, 4095)),
        ZORAL_CAPTION(10, "arpLengthCaption", "Arp. length:",              488, 168, 120,  24),
        ZORAL_CONTROL(arpLengthSlider,      Step,   "",                    616, 168, 100,  24, header(&AYGUI::changeArpeggioLength, 1, 4096)),
        ZORAL_CAPTION(11, "arpLoopCaption", "Arp. loop:",                  488, 200, 120,  24),
        ZORAL_CONTROL(arpLoopSlider,        Step,   "",                    616, 200, 100,  24, header(&AYGUI::changeArpeggioLoop, 0, 4095)),
        ZORAL_CONTROL(instrumentSelector,   Step,   "",                    632, 240,  80,  24, header(&AYGUI::chooseInstrument, 0, 127)),
        ZORAL_CAPTION(12, "nameCaption", "Ins. name:",                       8,  40, 120,  24),
        ZORAL_CONTROL(saveInstrumentButton, Button, "Save instrument",     728,  40, 224,  24, file(SaveInstrument)),
        ZORAL_CONTROL(importSampleButton,   Button, "Import VT2 sample",   728, 136, 224,  24, file(ImportSample)),
        ZORAL_CONTROL(importOrnamentButton, Button, "Import VT2 ornament", 728, 168, 224,  24, file(ImportOrnament)),
        ZORAL_CONTROL(envMulSlider,         Bar,    "",                    136, 136, 100,  24, parameter(pEnvMul)),
        ZORAL_CONTROL(envDivSlider,         Bar,    "",                    136, 168, 100,  24, parameter(pEnvDiv)),
        ZORAL_CONTROL(envShapeSlider,       Bar,    "",                    136, 200, 100,  24, parameter(pEnvShape)),
        ZORAL_CONTROL(pbRangeSlider,        Bar,    "",                    136, 104, 100,  24, parameter(pPBRange)),
        ZORAL_CONTROL(importEffectButton,   Button, "Import AYFXEdit effect", 728, 200, 224, 24, file(ImportEffect)),
        ZORAL_CONTROL(tonePeriodSlider,     Step,   "",                    128, 241,  80,  20, parameter(pTonePeriod)),
        ZORAL_CONTROL(noisePeriodSlider,    Bar,    "",                    256, 241,  80,  20, parameter(pNoisePeriod)),
        ZORAL_CONTROL(envPeriodSlider,      Step,   "",                    360, 241,  80,  20, parameter(pEnvPeriod)),
        ZORAL_CONTROL(volumeSlider,         Bar,    "",                    488, 241,  80,  20, parameter(pVolume)),
        ZORAL_CONTROL(toneToggle,           Toggle, "",                     56, 240,  20,  20, parameter(pTone)),
        ZORAL_CONTROL(noiseToggle,          Toggle, "",                     80, 240,  20,  20, parameter(pNoise)),
        ZORAL_CONTROL(envelopeToggle,       Toggle, "",                    104, 240,  20,  20, parameter(pEnvelope)),
        ZORAL_CONTROL(instrumentRateSlider, Bar,    "",                      8, 240,  40,  20, parameter(pInstrumentRate, 64)),
        ZORAL_CONTROL(arpRateSlider,        Bar,    "",                    784, 240,  40,  20, parameter(pArpRate, 64)),
        ZORAL_CONTROL(nameLabel,            Name,   "",                    136,  40, 340,  24, nothing()),
        ZORAL_CONTROL(arpeggioSelector,     Step,   "",                    872, 240,  80,  24, header(&AYGUI::chooseArpeggio, 0, 15)),
        ZORAL_CONTROL(loadInstrumentButton, Button, "Load instrument",     488,  40, 224,  24, file(LoadInstrument)),
        ZORAL_CONTROL(saveStateButton,      Button, "Save state",          728, 104, 224,  24, file(SaveState)),
        ZORAL_CONTROL(loadStateButton,      Button, "Load state",          488, 104, 224,  24, file(LoadState)),
        ZORAL_CAPTION(13, "glideModeCaption", "Glide mode:",               248, 104, 120,  24),
        ZORAL_CAPTION(14, "glideRateStepCaption", "Glide rate/step:",      248, 136, 120,  24),
        ZORAL_CONTROL(glideRateSlider,      Bar,    "",                    376, 136,  50,  24, parameter(pGlideRate)),
        ZORAL_CONTROL(glideStepSlider,      Bar,    "",                    426, 136,  50,  24, parameter(pGlideStep, 128)),
        ZORAL_CONTROL(glideModeBox,         Choice, "none|normal|auto",    376, 104, 100,  24, parameter(pGlideMode)),
        ZORAL_CAPTION(15, "instrumentSelectorCaption", "Ins.:",            592, 240,  40,  24),
        ZORAL_CAPTION(16, "arpeggioSelectorCaption", "Arp:",               832, 240,  40,  24),
        ZORAL_CAPTION(17, "pulseWidthCaption", "Pulse width:",             488, 136, 120,  24),
        ZORAL_CONTROL(pulseWidthSlider,     Step,   "",                    616, 136, 100,  24, parameter(pPulseWidth)),
        ZORAL_CAPTION(18, "legatoCaption", "Legato mode:",                   8,  72, 120,  24),
        ZORAL_CONTROL(legatoToggle,         Toggle, "",                    216,  72,  20,  20, parameter(pLegato)),
        ZORAL_CONTROL(saveTrackButton,      Button, "Save track",          300,  72, 100,  24, file(SaveTrack)),
    }};
    // clang-format on
#undef ZORAL_CONTROL
#undef ZORAL_CAPTION
}

AYGUI::AYGUI(AY& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit), owner(processorToEdit),
      controls(componentTable()), dialogs(makeSystemFileDialogs(*this))
{
    // The grid rows first, each instrument row followed by the arpeggio row of the same line.
    for (int row = 0; row < visibleRows; ++row)
    {
        InstrumentRowEditor& ins = instrumentRows[static_cast<size_t>(row)];
        setupRowNumberLabel(ins.number);
        ins.number.setComponentID(cellID("instrumentRows", row, "number"));
        addAndMakeVisible(ins.number);
        for (int f = 0; f < instrumentCells; ++f)
        {
            const GridColumn& col = instrumentColumns[f];
            juce::Component& cell = ins.cell(f);
            setupCell(cell, col.kind, col.lo, col.hi, *this);
            cell.getProperties().set(instrumentProperty, row);
            cell.setComponentID(cellID("instrumentRows", row, col.field));
            addAndMakeVisible(cell);
        }

        ArpeggioRowEditor& arp = arpeggioRows[static_cast<size_t>(row)];
        setupRowNumberLabel(arp.number);
        arp.number.setComponentID(cellID("arpeggioRows", row, "number"));
        addAndMakeVisible(arp.number);
        for (int f = 0; f < arpeggioCells; ++f)
        {
            const GridColumn& col = arpeggioColumns[f];
            juce::Component& cell = arp.cell(f);
            setupCell(cell, col.kind, col.lo, col.hi, *this);
            cell.getProperties().set(arpProperty, row);
            cell.setComponentID(cellID("arpeggioRows", row, col.field));
            addAndMakeVisible(cell);
        }
    }

    for (const Control& p : controls)
    {
        switch (p.kind)
        {
            case Kind::Caption:
                setupCaptionLabel(static_cast<juce::Label&>(*p.component), p.text);
                break;
            case Kind::Name:
                setupNameLabel(static_cast<juce::Label&>(*p.component), this);
                break;
            case Kind::Header: // draws its grid's column titles itself
                break;
            case Kind::Bar:
            {
                const SliderRange r = sliderRange(p.drive);
                setupBarSlider(static_cast<juce::Slider&>(*p.component), r.lo, r.hi, r.step, this);
                break;
            }
            case Kind::Step:
            {
                const SliderRange r = sliderRange(p.drive);
                setupStepSlider(static_cast<juce::Slider&>(*p.component), r.lo, r.hi, r.step, this);
                break;
            }
            case Kind::Toggle:
                setupToggle(static_cast<juce::ToggleButton&>(*p.component), this);
                break;
            case Kind::Button:
                setupTextButton(static_cast<juce::TextButton&>(*p.component), p.text, this);
                break;
            case Kind::Choice:
            {
                auto& box = static_cast<juce::ComboBox&>(*p.component);
                setupChoiceBox(box, {}, this);
                int id = 1;
                for (const juce::String& item : juce::StringArray::fromTokens(p.text, "|", ""))
                    box.addItem(item, id++);
                break;
            }
            case Kind::ScrollBar:
                setupScrollBar(static_cast<juce::ScrollBar&>(*p.component), this);
                break;
        }
        p.component->setComponentID(p.id);
        addAndMakeVisible(p.component);
    }
    // The parameter controls carry their parameter, and each parameter 0..21 has its control
    // (the layout test checks that the table gives every one).
    for (const Control& p : controls)
        if (p.drive.target == Drive::Target::Parameter)
        {
            p.component->getProperties().set(parameterProperty, p.drive.parameter);
            parameterControls[static_cast<size_t>(p.drive.parameter)] = p.component;
        }

    // After the children are in: the change of look reaches every child, and the sliders make
    // their text boxes again in its colours.
    setLookAndFeel(&look);

    setSize(editorWidth, editorHeight);
    startTimer(refreshIntervalMs);
    refreshAll(SelectorUpdate::Choose);
}

void AYGUI::refreshAll(SelectorUpdate selectors)
{
    // The count first: a load that ends while this runs counts after it, and the next tick
    // shows it.
    shownLoads = owner.core().loadCount();
    showOpeningValues();
    refreshInstrumentGrid(selectors);
    refreshArpeggioGrid(selectors);
    // Most of the window changes: drawn again as a whole, in one pass, rather than as the
    // patchwork of the controls that changed.
    repaint();
}

bool AYGUI::viewIsStale() const
{
    return owner.core().loadCount() != shownLoads;
}

bool AYGUI::refreshIfStale(SelectorUpdate selectors)
{
    if (!viewIsStale())
        return false;
    refreshAll(selectors);
    return true;
}

void AYGUI::catchUp()
{
    refreshIfStale();
}

void AYGUI::showOpeningValues()
{
    // A new editor shows real values from the start, not its controls' bare defaults until
    // the first tick (or, detached, for good: a reopened editor whose instrument is not the
    // playing one would show every switch off and every slider at its minimum, and a click
    // would act on what it showed). Following, that is what the timer shows; detached, the
    // global values and what the edited instrument holds, which is where its edits go.
    ProcessorCore& core = owner.core();
    const int32_t edited = core.editInstrument();
    if (edited == core.currentInstrument())
    {
        refreshParameterControls();
        return;
    }
    for (int index = 0; index < numParameterControls; ++index)
    {
        const double plain = index < firstInstrumentParameter
                                 ? core.plainValue(index)
                                 : plainFromNormalized(index, core.storedParameter(edited, index));
        showParameter(parameterControl(index), static_cast<float>(plain));
    }
}

AYGUI::~AYGUI()
{
    // No tick may reach the controls while they are being taken down. The look is detached next,
    // since JUCE requires that a LookAndFeel is no longer in use when it is destroyed.
    stopTimer();
    setLookAndFeel(nullptr);
}

void AYGUI::setScaleFactor(float newScale)
{
    const float scale = newScale == 1.0f ? static_cast<float>(editor::desktopScale()) : newScale;
    juce::AudioProcessorEditor::setScaleFactor(scale);
}

void AYGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(white));
}

void AYGUI::resized()
{
    // Fixed bounds, whatever size the host gives the window; the host's display scale is a
    // transform on the whole editor (AudioProcessorEditor::setScaleFactor), so the logical
    // layout stays the same at every scale.
    for (const Control& p : controls)
        p.component->setBounds(p.bounds);
    for (int row = 0; row < visibleRows; ++row)
    {
        const int y = rowY(row);
        InstrumentRowEditor& ins = instrumentRows[static_cast<size_t>(row)];
        ins.number.setBounds(instrumentNumberX, y, numberWidth, gridRowHeight);
        for (int f = 0; f < instrumentCells; ++f)
            ins.cell(f).setBounds(instrumentColumns[f].x, y, instrumentColumns[f].width,
                                  gridRowHeight);
        ArpeggioRowEditor& arp = arpeggioRows[static_cast<size_t>(row)];
        arp.number.setBounds(arpeggioNumberX, y, numberWidth, gridRowHeight);
        for (int f = 0; f < arpeggioCells; ++f)
            arp.cell(f).setBounds(arpeggioColumns[f].x, y, arpeggioColumns[f].width, gridRowHeight);
    }
}

// --- Dispatch ----------------------------------------------------------------------------------

void AYGUI::controlChanged(juce::Component& component)
{
    // A control that showed a state older than the stored one acts on nothing: it and every
    // other control show the stored state instead, and the user acts again on what they see.
    if (refreshIfStale())
        return;
    // The grid cells by their property (their row), then the table's controls by what their
    // row drives.
    const juce::NamedValueSet& props = component.getProperties();
    if (props.contains(parameterProperty))
    {
        pushParameter(component);
        return;
    }
    if (props.contains(instrumentProperty))
    {
        editInstrumentCell(component);
        return;
    }
    if (props.contains(arpProperty))
    {
        editArpeggioCell(component);
        return;
    }
    const Control* control = controlOf(component);
    if (control == nullptr)
        return;
    switch (control->drive.target)
    {
        case Drive::Target::File:
            startFileAction(control->drive.action);
            break;
        case Drive::Target::Header:
            if (auto* slider = dynamic_cast<juce::Slider*>(&component))
                (this->*control->drive.handler)(static_cast<int>(slider->getValue()));
            break;
        case Drive::Target::Parameter: // carries the property, handled above
        case Drive::Target::Nothing:
            break;
    }
}

const AYGUI::Control* AYGUI::controlOf(const juce::Component& component) const
{
    for (const Control& control : controls)
        if (control.component == &component)
            return &control;
    return nullptr;
}

void AYGUI::buttonClicked(juce::Button* button)
{
    controlChanged(*button);
}

void AYGUI::sliderValueChanged(juce::Slider* slider)
{
    controlChanged(*slider);
}

void AYGUI::comboBoxChanged(juce::ComboBox* box)
{
    controlChanged(*box);
}

// The header controls' handlers: the table size rules are the core's; the refresh shows what
// it stored.
void AYGUI::changeInstrumentLength(int length)
{
    ProcessorCore& core = owner.core();
    core.setInstrumentLength(core.editInstrument(), length);
    refreshInstrumentGrid();
}

void AYGUI::changeInstrumentLoop(int loop)
{
    // The slider moves freely; the stored loop stays inside the table, and the refresh moves
    // the slider back to it.
    ProcessorCore& core = owner.core();
    core.setInstrumentLoop(core.editInstrument(), loop);
    refreshInstrumentGrid();
}

void AYGUI::changeArpeggioLength(int length)
{
    ProcessorCore& core = owner.core();
    core.setArpeggioLength(core.editInstrument(), core.editArpeggio(), length);
    refreshArpeggioGrid();
}

void AYGUI::changeArpeggioLoop(int loop)
{
    ProcessorCore& core = owner.core();
    core.setArpeggioLoop(core.editInstrument(), core.editArpeggio(), loop);
    refreshArpeggioGrid();
}

void AYGUI::chooseInstrument(int index)
{
    // Editing an instrument plays it too.
    ProcessorCore& core = owner.core();
    core.setEditInstrument(index);
    core.selectInstrument(index);
    refreshInstrumentGrid();
    refreshArpeggioGrid();
}

void AYGUI::chooseArpeggio(int value)
{
    ProcessorCore& core = owner.core();
    core.setEditArpeggio(value);
    core.selectArpeggio(value);
    refreshArpeggioGrid();
}

// A refresh can itself pull the bar back when the table has become shorter, which leads here
// again. That settles, because setting the same range a second time moves nothing and sends
// nothing.
void AYGUI::scrollBarMoved(juce::ScrollBar* bar, double)
{
    // The refresh reads the position from the bar itself.
    if (bar == &instrumentScrollBar)
        refreshInstrumentGrid();
    else if (bar == &arpeggioScrollBar)
        refreshArpeggioGrid();
}

void AYGUI::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    if (p.y < rowY(0))
        return;
    // Left of the gap between the grids (the instrument grid's bar ends at 774, the arpeggio
    // grid's numbers start at 784).
    GridScrollBar& bar = p.x < arpeggioNumberX - 5 ? instrumentScrollBar : arpeggioScrollBar;
    bar.mouseWheelMove(e, wheel);
}

void AYGUI::labelTextChanged(juce::Label* label)
{
    // A name typed over an older state's name is not stored (see controlChanged).
    if (label != &nameLabel || refreshIfStale())
        return;
    // One byte per character; a character beyond 8 bits has no byte and becomes '?'.
    const juce::String text = nameLabel.getText();
    uint8_t bytes[nameCapacity];
    int32_t count = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty() && count < nameCapacity;)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        bytes[count++] = c <= 0xFF ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?');
    }
    ProcessorCore& core = owner.core();
    core.setInstrumentName(core.editInstrument(), bytes, count);
    // The host shows the playing instrument's name as the program name. Through the
    // processor's own refresh: JUCE's updateHostDisplay does not reach a VST 2.4 host.
    owner.refreshHostDisplay();
}

void AYGUI::timerCallback()
{
    // A load from elsewhere (the host restoring a session, another thread) shows in full at
    // the next tick; otherwise the parameter controls follow.
    if (!refreshIfStale())
        refreshParameterControls();
}

// --- Parameters ------------------------------------------------------------------------------

juce::Component& AYGUI::parameterControl(int index)
{
    return *parameterControls[static_cast<size_t>(
        juce::jlimit(0, numParameterControls - 1, index))];
}

void AYGUI::pushParameter(juce::Component& control)
{
    const int index = control.getProperties()[parameterProperty];
    // Controls hold plain values while the processor and the store take normalized ones, so the
    // conversion happens on both paths below, once for each edit.
    const double plain = plainOf(control);
    if (index < firstInstrumentParameter)
    {
        // Global settings reach the processor and the host at once, whichever instrument is
        // edited.
        owner.setParameterNotifyingHost(index, normalizeParameter(index, plain));
        return;
    }
    setInstrumentParameter(index, plain);
}

void AYGUI::setInstrumentParameter(int index, double plain)
{
    if (index < firstInstrumentParameter || index >= instrumentParameterEnd)
        return;
    ProcessorCore& core = owner.core();
    const float n = normalizeParameter(index, plain);
    const int32_t edited = core.editInstrument();
    core.storeInstrumentParameter(edited, index, n);
    // An instrument that is not playing keeps the value until it is selected, which applies
    // its stored values; neither the engine nor the host hears of it before.
    if (edited == core.currentInstrument())
        owner.setParameterNotifyingHost(index, n);
}

void AYGUI::refreshParameterControls()
{
    // Detached: another instrument plays than the one shown, so its values would be the wrong
    // ones. The controls keep what they last showed.
    ProcessorCore& core = owner.core();
    if (core.editInstrument() != core.currentInstrument())
        return;
    // JUCE's setters do nothing when the shown value is unchanged, so an idle editor repaints
    // nothing.
    for (int index = 0; index < numParameterControls; ++index)
        showParameter(parameterControl(index), core.plainValue(index));
}

// --- Grids -------------------------------------------------------------------------------------

int AYGUI::firstVisibleRow(const juce::ScrollBar& bar)
{
    return GridScrollBar::rowAt(bar);
}

void AYGUI::refreshInstrumentGrid(SelectorUpdate selectors)
{
    ProcessorCore& core = owner.core();
    const int32_t edited = core.editInstrument();

    // Choose: acts as the user's choice of the number, later and only if the selector showed
    // another one: the edited instrument then plays too.
    instrumentSelector.setValue(edited, selectors == SelectorUpdate::Choose
                                            ? juce::sendNotificationAsync
                                            : juce::dontSendNotification);

    InstrumentView view;
    int first = firstVisibleRow(instrumentScrollBar);
    core.viewInstrument(edited, first, view);
    // A shorter table can move the bar; it then announces the move and the grid is shown
    // once more from there.
    instrumentScrollBar.setTableLength(view.bounds.length);
    if (const int moved = firstVisibleRow(instrumentScrollBar); moved != first)
    {
        first = moved;
        core.viewInstrument(edited, first, view);
    }

    insLengthSlider.setValue(view.bounds.length, juce::dontSendNotification);
    insLoopSlider.setValue(view.bounds.loop, juce::dontSendNotification);
    instrumentRateSlider.setValue(core.plainValue(pInstrumentRate), juce::dontSendNotification);
    nameLabel.setText(nameText(view.name, view.nameLength), juce::dontSendNotification);

    for (int k = 0; k < visibleRows; ++k)
    {
        const int r = first + k;
        InstrumentRowEditor& row = instrumentRows[static_cast<size_t>(k)];
        showRowNumber(row.number, r, view.bounds);
        const bool inTable = r < view.bounds.length;
        const InstrumentRow& stored = view.rows[k];
        for (int f = 0; f < instrumentCells; ++f)
        {
            juce::Component& cell = row.cell(f);
            cell.setVisible(inTable);
            if (inTable)
                showCellValue(cell, instrumentColumns[f].kind, stored.*instrumentFields[f]);
        }
    }
}

void AYGUI::refreshArpeggioGrid(SelectorUpdate selectors)
{
    ProcessorCore& core = owner.core();
    const int32_t edited = core.editInstrument();
    const int32_t arpeggio = core.editArpeggio();

    arpeggioSelector.setValue(arpeggio, selectors == SelectorUpdate::Choose
                                            ? juce::sendNotificationAsync
                                            : juce::dontSendNotification);

    ArpeggioView view;
    int first = firstVisibleRow(arpeggioScrollBar);
    core.viewArpeggio(edited, arpeggio, first, view);
    arpeggioScrollBar.setTableLength(view.bounds.length);
    if (const int moved = firstVisibleRow(arpeggioScrollBar); moved != first)
    {
        first = moved;
        core.viewArpeggio(edited, arpeggio, first, view);
    }

    arpLengthSlider.setValue(view.bounds.length, juce::dontSendNotification);
    arpLoopSlider.setValue(view.bounds.loop, juce::dontSendNotification);
    arpRateSlider.setValue(core.plainValue(pArpRate), juce::dontSendNotification);

    for (int k = 0; k < visibleRows; ++k)
    {
        const int r = first + k;
        ArpeggioRowEditor& row = arpeggioRows[static_cast<size_t>(k)];
        showRowNumber(row.number, r, view.bounds);
        const bool inTable = r < view.bounds.length;
        const int32_t fields[arpeggioCells] = {view.rows[k].interval, view.rows[k].iPlus};
        for (int f = 0; f < arpeggioCells; ++f)
        {
            juce::Component& cell = row.cell(f);
            cell.setVisible(inTable);
            if (inTable)
                showCellValue(cell, arpeggioColumns[f].kind, fields[f]);
        }
    }
}

namespace
{
// The visible row 0..15 of a grid cell, from its property; -1 when it has none or is hidden (a
// hidden cell stands for a row past the table's end).
int shownRowOf(const juce::Component& cell, const char* property)
{
    const juce::var* row = cell.getProperties().getVarPointer(property);
    if (row == nullptr || !cell.isVisible())
        return -1;
    const int k = *row;
    return k >= 0 && k < visibleRows ? k : -1;
}
} // namespace

void AYGUI::editInstrumentCell(juce::Component& cell)
{
    const int k = shownRowOf(cell, instrumentProperty);
    if (k < 0)
        return;
    InstrumentRowEditor& row = instrumentRows[static_cast<size_t>(k)];
    for (int f = 0; f < instrumentCells; ++f)
    {
        if (&row.cell(f) != &cell)
            continue;
        const CellKind kind = instrumentColumns[f].kind;
        // A volume slide box with nothing selected stands for no value.
        if (kind == CellKind::Choice && static_cast<juce::ComboBox&>(cell).getSelectedId() == 0)
            return;
        ProcessorCore& core = owner.core();
        core.setInstrumentCell(core.editInstrument(), firstVisibleRow(instrumentScrollBar) + k, f,
                               cellValue(cell, kind));
        return;
    }
}

void AYGUI::editArpeggioCell(juce::Component& cell)
{
    const int k = shownRowOf(cell, arpProperty);
    if (k < 0)
        return;
    ArpeggioRowEditor& row = arpeggioRows[static_cast<size_t>(k)];
    for (int f = 0; f < arpeggioCells; ++f)
    {
        if (&row.cell(f) != &cell)
            continue;
        ProcessorCore& core = owner.core();
        core.setArpeggioCell(core.editInstrument(), core.editArpeggio(),
                             firstVisibleRow(arpeggioScrollBar) + k, f,
                             cellValue(cell, arpeggioColumns[f].kind));
        return;
    }
}

// --- File actions --------------------------------------------------------------------------

void AYGUI::setFileDialogs(std::unique_ptr<FileDialogs> replacement)
{
    // Takes ownership and destroys the previous dialogs, including a file chooser they may still
    // hold open. Call it between actions, because the busy flag is cleared by an answer from a
    // dialog. Null is allowed and makes the file buttons do nothing.
    dialogs = std::move(replacement);
}

void AYGUI::startFileAction(FileAction action)
{
    // One action at a time: while its dialog or message box is open, the buttons do nothing.
    if (fileActionBusy || dialogs == nullptr)
        return;
    // Set before the dialog is asked for: an implementation that answers before chooseFile returns
    // clears the flag in fileActionFinished, and setting it afterwards would leave the buttons
    // dead.
    fileActionBusy = true;
    // The host can close the editor while the dialog is open. The safe pointer then becomes null
    // and the answer is dropped, where a plain this would dangle.
    juce::Component::SafePointer<AYGUI> safe(this);
    dialogs->chooseFile(editor::fileActionInfo(action),
                        [safe, action](const juce::File& file)
                        {
                            if (AYGUI* e = safe.getComponent())
                                e->fileChosen(action, file);
                        });
}

void AYGUI::fileChosen(FileAction action, const juce::File& file)
{
    // A cancelled dialog is silent; the grids are shown again all the same.
    if (file == juce::File())
    {
        fileActionFinished(action);
        return;
    }
    const editor::FileActionInfo& info = editor::fileActionInfo(action);
    if (info.forcedExtension != nullptr)
    {
        // The file that would be replaced is the one with the extension ("song" is saved as
        // "song.ayins"): that is the one to ask about.
        const juce::File target = editor::withForcedExtension(file, info.forcedExtension);
        if (target.exists())
        {
            juce::Component::SafePointer<AYGUI> safe(this);
            dialogs->confirmReplace(info, target,
                                    [safe, action, file](bool replace)
                                    {
                                        AYGUI* e = safe.getComponent();
                                        if (e == nullptr)
                                            return;
                                        if (replace)
                                            e->runChosenFile(action, file);
                                        else
                                            e->fileActionFinished(action);
                                    });
            return;
        }
    }
    runChosenFile(action, file);
}

void AYGUI::runChosenFile(FileAction action, const juce::File& file)
{
    // Runs synchronously on the calling thread, and the result decides when the action ends: at
    // once after success, or after the user has dismissed the message following a failure.
    if (editor::runFileAction(owner, action, file))
    {
        fileActionFinished(action);
        return;
    }
    juce::Component::SafePointer<AYGUI> safe(this);
    dialogs->showError(editor::failureMessage(action),
                       [safe, action]
                       {
                           if (AYGUI* e = safe.getComponent())
                               e->fileActionFinished(action);
                       });
}

void AYGUI::fileActionFinished(FileAction action)
{
    fileActionBusy = false;
    // A load that succeeded shows everything it changed; otherwise the action's grids.
    if (refreshIfStale(SelectorUpdate::Choose)) // after the editor's own load
        return;
    const editor::FileActionInfo& info = editor::fileActionInfo(action);
    if (info.refreshesInstrumentGrid)
        refreshInstrumentGrid();
    if (info.refreshesArpeggioGrid)
        refreshArpeggioGrid();
}

namespace
{

// The dialog and the boxes inside the editor (editor/Dialogs.h): closing the editor closes them.
class SystemFileDialogs : public FileDialogs
{
  public:
    explicit SystemFileDialogs(juce::Component& editor) : dialogs(editor) {}

    void chooseFile(const editor::FileActionInfo& action,
                    std::function<void(const juce::File&)> chosen) override
    {
        dialogs.chooseFile(action.caption, action.patterns, action.forcedExtension != nullptr,
                           std::move(chosen));
    }

    void showError(const juce::String& message, std::function<void()> dismissed) override
    {
        dialogs.showMessage("Error", message, {"OK"},
                            [dismissed = std::move(dismissed)](int) { dismissed(); });
    }

    void confirmReplace(const editor::FileActionInfo& action, const juce::File& file,
                        std::function<void(bool)> answered) override
    {
        dialogs.showMessage(action.caption,
                            "\"" + file.getFileName() + "\" already exists. Replace it?",
                            {"Replace", "Cancel"},
                            [answered = std::move(answered)](int index) { answered(index == 0); });
    }

  private:
    editor::EditorDialogs dialogs;
};

} // namespace

std::unique_ptr<FileDialogs> makeSystemFileDialogs(juce::Component& editor)
{
    return std::make_unique<SystemFileDialogs>(editor);
}

#pragma GCC diagnostic pop

} // namespace zoral
