// The window's structure: which controls dispatch where, fixed bounds, the host's display
// scale, and the headless screenshot.
#include "EditorFixture.h"

#include "editor/DesktopScale.h"
#include "editor/Screenshot.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace zoral::test
{
namespace
{

// Initialising this variable registers the environment before main runs, so its set-up happens
// ahead of the first test. GoogleTest takes ownership of the object, and the pointer exists just
// to give the call a place at namespace scope.
const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

using EditorLayout = EditorTest;

TEST_F(EditorLayout, PropertiesLeadEachControlToItsTarget)
{
    AYGUI& e = open();
    std::map<int, juce::Component*> parameterControls;
    std::map<int, int> instrumentCells, arpCells;
    std::set<juce::String> ids;
    for (juce::Component* child : e.getChildren())
    {
        // IDs have to be present and unique, because the other tests here look controls up by them
        // and findChildWithID returns the first match.
        EXPECT_TRUE(child->getComponentID().isNotEmpty());
        EXPECT_TRUE(ids.insert(child->getComponentID()).second) << child->getComponentID();
        const auto& props = child->getProperties();
        // A control may carry one of the three properties at most. With two of them, a single
        // change would have two targets.
        const int kinds = int(props.contains("parameter")) + int(props.contains("instrument")) +
                          int(props.contains("arp"));
        EXPECT_LE(kinds, 1) << child->getComponentID();
        if (props.contains("parameter"))
        {
            const int index = props["parameter"];
            // emplace refuses an index that is already there, so two controls for one parameter
            // fail here.
            EXPECT_TRUE(parameterControls.emplace(index, child).second) << index;
        }
        if (props.contains("instrument"))
            ++instrumentCells[props["instrument"]];
        if (props.contains("arp"))
            ++arpCells[props["arp"]];
    }
    // 60 components and 16 rows of a number and 16 cells, and of a number and 2 cells.
    EXPECT_EQ(e.getNumChildComponents(), 60 + 16 * 17 + 16 * 3);
    ASSERT_EQ(parameterControls.size(), 22u);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(parameterControls[i], &e.parameterControl(i)) << i;
    ASSERT_EQ(instrumentCells.size(), 16u);
    ASSERT_EQ(arpCells.size(), 16u);
    for (int row = 0; row < 16; ++row)
    {
        // 16 and not 17: the row's number is a label that nobody edits, so it carries no row
        // property.
        EXPECT_EQ(instrumentCells[row], 16) << row;
        EXPECT_EQ(arpCells[row], 2) << row;
    }
    // Grid rows lie beneath the other controls.
    EXPECT_EQ(e.getIndexOfChildComponent(&e.instrumentRows[0].number), 0);
    // The 16 rows with their 17 + 3 components fill the indices 0 to 319, so the first of the
    // other controls stands at 320 and the last at 379.
    EXPECT_EQ(e.getIndexOfChildComponent(&e.instrumentScrollBar), 16 * 20);
    EXPECT_EQ(e.getIndexOfChildComponent(&e.saveTrackButton), 16 * 20 + 59);
}

TEST_F(EditorLayout, BoundsStayFixedWhateverSizeTheHostGives)
{
    AYGUI& e = open();
    // Grid rows are 24 apart: row 0 lies at 284, row 7 at 284 + 7 * 24 = 452 and row 15 at 644.
    const struct
    {
        const char* id;
        juce::Rectangle<int> bounds;
    } cases[] = {
        {"chipTypeBox", {136, 8, 100, 24}},
        {"masterVolumeSlider", {856, 8, 100, 24}},
        {"legatoToggle", {216, 72, 20, 20}},
        {"glideStepSlider", {426, 136, 50, 24}},
        {"instrumentSelector", {632, 240, 80, 24}},
        {"instrumentScrollBar", {752, 260, 22, 430}},
        {"instrumentRows[0].number", {8, 284, 40, 20}},
        {"instrumentRows[15].s", {728, 644, 20, 20}},
        {"instrumentRows[7].vPlus", {576, 452, 40, 20}},
        {"arpeggioRows[3].interval", {832, 356, 80, 20}},
        {"saveTrackButton", {300, 72, 100, 24}},
    };
    // The window's own size, a smaller and a larger one. A resize that moved or stretched a
    // control would show in the second or third round.
    for (const juce::Rectangle<int> size :
         {juce::Rectangle<int>(0, 0, 980, 700), juce::Rectangle<int>(0, 0, 500, 300),
          juce::Rectangle<int>(0, 0, 1400, 900)})
    {
        e.setBounds(size);
        for (const auto& c : cases)
        {
            juce::Component* child = e.findChildWithID(c.id);
            ASSERT_NE(child, nullptr) << c.id;
            EXPECT_EQ(child->getBounds(), c.bounds) << c.id << " at " << size.toString();
        }
    }
}

// Each title stands over its own column, in column order, and no two touch.
TEST_F(EditorLayout, GridHeadersPutEachTitleOverItsColumn)
{
    AYGUI& e = open();
    const struct
    {
        const GridHeader& header;
        int numberX;
        const GridColumn* columns;
        // Counts the cell columns without the column of row numbers, which is why one more title
        // is expected.
        int count;
    } grids[] = {
        {e.instrumentHeader, instrumentNumberX, instrumentColumns, instrumentCells},
        {e.arpeggioHeader, arpeggioNumberX, arpeggioColumns, arpeggioCells},
    };
    for (const auto& grid : grids)
    {
        const auto placed = grid.header.placeTitles();
        ASSERT_EQ(placed.size(), static_cast<size_t>(grid.count + 1));
        // Below zero, so the gap rule also applies to the first title: it has to start more than 1
        // pixel inside the header.
        float previousEnd = -1.0f;
        for (size_t i = 0; i < placed.size(); ++i)
        {
            const auto& p = placed[i];
            // Title 0 belongs to the row numbers, which are not in the column table, so title i
            // stands for column i - 1.
            const int columnX = i == 0 ? grid.numberX : grid.columns[i - 1].x;
            const int columnWidth = i == 0 ? numberWidth : grid.columns[i - 1].width;
            EXPECT_STREQ(p.title, i == 0 ? "###" : grid.columns[i - 1].title);
            // In editor coordinates: the title overlaps its column, and its middle is less than
            // a title's width away from the column's.
            const float left = static_cast<float>(grid.header.getX()) + p.x;
            EXPECT_LT(left, static_cast<float>(columnX + columnWidth)) << p.title;
            EXPECT_GT(left + p.width, static_cast<float>(columnX)) << p.title;
            EXPECT_LT(std::abs(left + p.width / 2 - (columnX + columnWidth / 2.0f)), p.width)
                << p.title;
            // More than 2 pixels have to lie between one title's end and the next one's start.
            // This also proves that the titles run from left to right.
            EXPECT_GT(p.x, previousEnd + 2.0f) << p.title;
            previousEnd = p.x + p.width;
        }
        EXPECT_LE(previousEnd, static_cast<float>(grid.header.getWidth())) << "header too narrow";
    }
}

// Each slider's range and step, among them the controls that cover less than their
// parameter's range and those of the grids and headers.
TEST_F(EditorLayout, SlidersCoverTheirRangesInTheirSteps)
{
    AYGUI& e = open();
    // The loop sliders end at 4095 because rows count from 0 and the longest table has 4096 of
    // them.
    const struct
    {
        const char* id;
        double lo, hi, step;
    } cases[] = {
        {"masterVolumeSlider", 0, 1, 0.01},
        {"chipClockSlider", 1, 2800000, 0.01},
        {"playRateSlider", 1, 200, 0.01},
        {"envMulSlider", 1, 16, 1},
        {"envShapeSlider", 0, 9, 1},
        {"tonePeriodSlider", 0, 4095, 1},
        {"envPeriodSlider", 0, 65535, 1},
        {"volumeSlider", 0, 15, 1},
        {"instrumentRateSlider", 1, 64, 1},
        {"arpRateSlider", 1, 64, 1},
        {"glideRateSlider", 1, 128, 1},
        {"glideStepSlider", 1, 128, 1},
        {"pulseWidthSlider", 0, 4095, 1},
        {"insLengthSlider", 1, 4096, 1},
        {"insLoopSlider", 0, 4095, 1},
        {"arpLengthSlider", 1, 4096, 1},
        {"arpLoopSlider", 0, 4095, 1},
        {"instrumentSelector", 0, 127, 1},
        {"arpeggioSelector", 0, 15, 1},
        {"instrumentRows[0].ePeriod", -65535, 65535, 1},
        {"arpeggioRows[0].interval", -127, 127, 1},
    };
    for (const auto& c : cases)
    {
        auto* slider = dynamic_cast<juce::Slider*>(e.findChildWithID(c.id));
        // The cast gives null both for an unknown ID and for a control that is no slider, so this
        // one check covers the two.
        ASSERT_NE(slider, nullptr) << c.id;
        EXPECT_EQ(slider->getMinimum(), c.lo) << c.id;
        EXPECT_EQ(slider->getMaximum(), c.hi) << c.id;
        EXPECT_EQ(slider->getInterval(), c.step) << c.id;
    }
}

TEST_F(EditorLayout, HostScaleMagnifiesWithoutChangingTheLayout)
{
    AYGUI& e = open();
    e.setScaleFactor(2.0f);
    EXPECT_EQ(e.getWidth(), 980);
    EXPECT_EQ(e.getHeight(), 700);
    // The scale lives in the component's transform alone. Width, height and the bounds of the
    // children stay in logical pixels, so the layout code never has to know the factor.
    EXPECT_EQ(e.getTransform(), juce::AffineTransform::scale(2.0f));
    EXPECT_EQ(e.volumeSlider.getBounds(), juce::Rectangle<int>(488, 241, 80, 20));
    // The window's area on screen is the logical one scaled.
    EXPECT_EQ(e.localAreaToGlobal(e.getLocalBounds()).getWidth(), 1960);
}

// Xft.dpi, as xrdb stores it, divided by a 1x desktop's 96, within 1..4; 0 when not set.
TEST(DesktopScale, ComesFromXftDpiInTheXResources)
{
    // 144 / 96 is 1.5, 72 / 96 is 0.75 and is raised to 1, and 960 / 96 is 10 and is cut to 4. A
    // negative or unreadable number counts as not set and gives 0, not the lower limit of 1. The
    // name must match in full, so neither Xft.dpix nor a wildcard counts.
    const struct
    {
        const char* resources;
        double scale;
    } cases[] = {
        {"Xft.dpi:\t192\n", 2.0},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
        {"  Xft.dpi: 96", 1.0},
        {"Xft.dpi:\t72\n", 1.0},                // never smaller than the editor's own size
        {"Xft.dpi:\t960\n", 4.0},               // nor more than 4x
        {"Xft.dpi:\t192\nXft.dpi:\t96\n", 1.0}, // the last one holds
        {"Xft.antialias:\t1\n", 0.0},
        {"Xft.dpix:\t192\n", 0.0},
        {"*dpi:\t192\n", 0.0},
        {"Xft.dpi:\tbig\n", 0.0},
        {"Xft.dpi:\t-192\n", 0.0},
        {"", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(editor::scaleFromResources(c.resources), c.scale) << c.resources;
}

// Only what holds on every machine: the size, and that something was drawn.
void expectDrawn(const juce::Image& image, int width, int height)
{
    // An assertion inside a helper leaves the helper only. It keeps the pixel reads below away
    // from an invalid image, while the calling test goes on.
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), width);
    EXPECT_EQ(image.getHeight(), height);
    // One pixel that differs from the corner is enough. Every third pixel in both directions is
    // looked at, and both loops stop at the first difference.
    const juce::Colour first = image.getPixelAt(0, 0);
    bool differs = false;
    for (int y = 0; y < image.getHeight() && !differs; y += 3)
        for (int x = 0; x < image.getWidth() && !differs; x += 3)
            differs = image.getPixelAt(x, y) != first;
    EXPECT_TRUE(differs);
}

TEST_F(EditorLayout, ScreenshotHasTheWindowsSizeAtEachScale)
{
    // No editor is open here: renderEditor is handed just the processor and the scale.
    expectDrawn(editor::renderEditor(*processor, 1.0f), 980, 700);
    expectDrawn(editor::renderEditor(*processor, 2.0f), 1960, 1400);
}

TEST(ScreenshotCommand, WritesAPngOfTheDemoState)
{
    const juce::File dir =
        juce::File::createTempFile("zoral-screenshot").getNonexistentSibling(false);
    ASSERT_TRUE(dir.createDirectory());
    const juce::File png = dir.getChildFile("editor.png");
    // The paths stand in quotes because the shell splits the command at spaces, which a temporary
    // or source directory may contain.
    const std::string command = std::string("\"") + ZORAL_TOOL + "\" screenshot -o \"" +
                                png.getFullPathName().toStdString() + "\" --state \"" +
                                ZORAL_SOURCE_DIR + "/examples/demo.aystate\" --instrument 3";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // A file that is missing or no image loads as an invalid image, which expectDrawn reports. The
    // size is that of scale 1, as no scale was given.
    expectDrawn(juce::ImageFileFormat::loadFrom(png), 980, 700);
    // Bad options fail with status 2 and write nothing.
    const juce::File other = dir.getChildFile("other.png");
    const std::string bad = std::string("\"") + ZORAL_TOOL + "\" screenshot -o \"" +
                            other.getFullPathName().toStdString() + "\" --scale 9 2>/dev/null";
    // std::system returns a wait status on POSIX, not the exit code: an exit with 2 arrives as 512
    // on Linux. WEXITSTATUS takes the code out of it.
    EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 2);
    EXPECT_FALSE(other.exists());
    dir.deleteRecursively();
}

} // namespace
} // namespace zoral::test
