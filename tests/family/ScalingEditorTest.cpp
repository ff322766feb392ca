/*
 * Checks that the scaling editor wraps a plug-in body in an input meter, an output meter and an
 * I/O strip when the processor is a FakeIoHost. It lays that design out once at its fixed size and
 * fits it to the window with a single scale transform on the holder. The window's scale is read
 * from and written to the family settings file under "scale", clamped between the smallest and
 * largest scale the constrainer allows. Each test gives that file its own ScopedSettingsFolder.
 */
#include "ScalingEditor.h"
#include "IoStrip.h"
#include "LevelMeter.h"
#include "Settings.h"
#include "FakeIoHost.h"

#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

namespace
{
// A body of the plug-in's design size that draws nothing.
std::unique_ptr<juce::Component> makeBody (int width = 560, int height = 400)
{
    auto body = std::make_unique<juce::Component>();
    body->setSize (width, height);
    return body;
}

// Holds an editor for the length of a scope and calls the processor's editorBeingDeleted with it
// before the editor member is destroyed.
struct OpenWindow
{
    explicit OpenWindow (juce::AudioProcessor& p, std::unique_ptr<juce::Component> body = makeBody())
        : processor (p), editor (std::make_unique<family::ScalingEditor> (p, std::move (body)))
    {
    }

    ~OpenWindow()
    {
        processor.editorBeingDeleted (editor.get());
    }

    juce::AudioProcessor& processor;
    std::unique_ptr<family::ScalingEditor> editor;
};

double storedScale()
{
    // Returns -1 when the file or key is absent, so a test can tell "nothing stored" from any real
    // scale.
    return family::openSettings (family::familySettingsOptions())->getDoubleValue ("scale", -1.0);
}

// A processor that is not one of the family: no I/O stage, no strip, no meters.
class PlainProcessor : public SilentProcessor
{
public:
    PlainProcessor() : SilentProcessor ("plain") {}
};
} // namespace

TEST (ScalingEditor, OpensAtTheStoredScaleClampedToItsLimits)
{
    struct Case
    {
        juce::var stored; // void: no file at all
        int width, height;
    };
    // With the 560×400 body the design is 688×478. The largest scale, 2.5, gives 1720×1195, and
    // the smallest opens at 482×335 (0.7 gives 481.6×334.6). Stored values below it, negative
    // values and text, which reads as 0, all land at the smallest; no file opens at 1.0.
    const Case cases[] {
        { juce::var(), 688, 478 },   { juce::var (1.0), 688, 478 },   { juce::var (1.5), 1032, 717 },
        { juce::var (2.5), 1720, 1195 }, { juce::var (3.0), 1720, 1195 }, { juce::var (10.0), 1720, 1195 },
        { juce::var (0.7), 482, 335 },   { juce::var (0.5), 482, 335 },   { juce::var (0.1), 482, 335 },
        { juce::var ("large"), 482, 335 }, { juce::var (-4.0), 482, 335 },
    };

    for (const auto& c : cases)
    {
        ScopedSettingsFolder folder;
        if (! c.stored.isVoid())
            ScopedSettingsFolder::store (folder.familyFile(), { { "scale", c.stored } });

        FakeIoHost processor;
        OpenWindow window (processor);
        EXPECT_EQ (window.editor->getWidth(), c.width) << c.stored.toString();
        EXPECT_EQ (window.editor->getHeight(), c.height) << c.stored.toString();
    }
}

TEST (ScalingEditor, LaysOutTheDesignOnceAndScalesItWithOneTransform)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    {
        OpenWindow window (processor);
        auto& e = *window.editor;

        // 688 is 560 plus two 64-pixel meters, and 478 is 400 plus the 78-pixel strip.
        EXPECT_EQ (e.designWidth, 688);
        EXPECT_EQ (e.designHeight, 478);
        EXPECT_EQ (e.contentHeight, 400);
        EXPECT_EQ (e.holder.getBounds(), juce::Rectangle<int> (0, 0, 688, 478));
        EXPECT_EQ (e.content->getBounds(), juce::Rectangle<int> (64, 0, 560, 400));
        EXPECT_EQ (e.inMeter->getBounds(), juce::Rectangle<int> (0, 0, 64, 400));
        EXPECT_EQ (e.outMeter->getBounds(), juce::Rectangle<int> (624, 0, 64, 400));
        EXPECT_EQ (e.strip->getBounds(), juce::Rectangle<int> (0, 400, 688, 78));
        EXPECT_FALSE (e.inMeter->output);
        EXPECT_TRUE (e.outMeter->output);

        auto* limits = e.getConstrainer();
        ASSERT_NE (limits, nullptr);
        // The constrainer minimum of 481×334 is one pixel under the 482×335 the window opens at
        // when the stored scale is at or below the smallest.
        EXPECT_EQ (limits->getMinimumWidth(), 481);
        EXPECT_EQ (limits->getMinimumHeight(), 334);
        EXPECT_EQ (limits->getMaximumWidth(), 1720);
        EXPECT_EQ (limits->getMaximumHeight(), 1195);
        EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 688.0 / 478.0);
        EXPECT_TRUE (e.isResizable());

        // A resize changes only the holder's transform; the holder and its children keep their
        // design bounds.
        e.setSize (1032, 717);
        EXPECT_TRUE (e.holder.getTransform() == juce::AffineTransform::scale (1.5f));
        EXPECT_EQ (e.holder.getBounds(), juce::Rectangle<int> (0, 0, 688, 478));
        EXPECT_EQ (e.content->getBounds(), juce::Rectangle<int> (64, 0, 560, 400));
        // The body's corner lands where the scale puts it on screen.
        EXPECT_EQ (e.getLocalPoint (e.content.get(), juce::Point<int> (560, 400)), juce::Point<int> (936, 600));
    }
    // By the time the window is closed, the scale of its last size has reached the settings file,
    // and a new window for the same processor opens at it.
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);

    OpenWindow again (processor);
    EXPECT_EQ (again.editor->getWidth(), 1032);
    EXPECT_EQ (again.editor->getHeight(), 717);
}

TEST (ScalingEditor, SmallestWindowReopensAtTheSmallestScale)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    {
        OpenWindow window (processor);
        // A request far below the limits is raised to the minimum width of 481, so the scale then
        // stored is 481/688, about 0.699.
        window.editor->setBoundsConstrained ({ 0, 0, 100, 60 });
        EXPECT_EQ (window.editor->getWidth(), 481);
    }
    EXPECT_DOUBLE_EQ (storedScale(), 481.0 / 688.0);

    OpenWindow again (processor);
    // Reopening with that stored scale gives 482×335, the same size as any stored scale at or
    // below the smallest.
    EXPECT_EQ (again.editor->getWidth(), 482);
    EXPECT_EQ (again.editor->getHeight(), 335);
}

TEST (ScalingEditor, ProcessorOutsideTheFamilyGetsTheBodyAlone)
{
    ScopedSettingsFolder folder;
    PlainProcessor processor;
    OpenWindow window (processor, makeBody (200, 100));
    auto& e = *window.editor;

    // Without the family I/O the editor has no strip and no meters, and the design is the body's
    // own 200×100, shown at scale 1.0.
    EXPECT_EQ (e.strip, nullptr);
    EXPECT_EQ (e.inMeter, nullptr);
    EXPECT_EQ (e.outMeter, nullptr);
    EXPECT_EQ (e.designWidth, 200);
    EXPECT_EQ (e.designHeight, 100);
    EXPECT_EQ (e.content->getBounds(), juce::Rectangle<int> (0, 0, 200, 100));
    EXPECT_EQ (e.getWidth(), 200);
}

TEST (ScalingEditor, BodyWithoutSizeCountsAsOnePixel)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    OpenWindow window (processor, makeBody (0, 0));
    // A 0×0 body is treated as 1×1, so the design is 1+128 wide and 1+78 tall, and the strip
    // starts at y = 1.
    EXPECT_EQ (window.editor->designWidth, 129);
    EXPECT_EQ (window.editor->designHeight, 79);
    EXPECT_EQ (window.editor->strip->getBounds(), juce::Rectangle<int> (0, 1, 129, 78));
}
