/*
 * Keeps the help switch as a cached reading of the family settings file, shared by every window in
 * the process: helpOn reads the file again only after 500 ms have passed, and toggleHelp writes
 * the opposite value, then reads it back at once. HelpTooltipWindow passes each tip through
 * tipAllowed, so while help is off only the HelpButton's tip shows. When DA_TIPS is set, its
 * Auditor fires once and prints the parent's controls through auditTooltips. HelpButton paints a
 * filled circle while help is on and a ring while it is off.
 */
#include "Help.h"

#include "FamilyLookAndFeel.h"
#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace family
{
namespace
{
struct HelpCache
{
    // Starts true, which matches the default readHelpSetting uses when the file has no "help"
    // entry.
    bool cached = true;
    juce::uint32 lastRead = 0; // 0: never read
};

HelpCache& helpCache()
{
    static HelpCache cache;
    return cache;
}

bool readHelpSetting()
{
    const auto file = openSettings (helpSettingsOptions());
    return file->getBoolValue ("help", true);
}
} // namespace

bool helpOn()
{
    auto& cache = helpCache();
    const auto now = juce::Time::getMillisecondCounter();

    // The subtraction is unsigned, so it survives the counter wrapping: lastRead 0xFFFFFF00 and
    // now 0x100 give 512, which is over 500, and the file is read again.
    if (cache.lastRead != 0 && now - cache.lastRead <= 500u)
        return cache.cached;

    cache.cached = readHelpSetting();
    cache.lastRead = now;
    return cache.cached;
}

void toggleHelp()
{
    // This value can be up to 500 ms old, and it is what the switch inverts.
    const auto current = helpOn();
    writeSetting (helpSettingsOptions(), "help", ! current);

    // Read back what the file holds now: a file that could not be written
    // keeps the old state rather than pretending the switch turned.
    auto& cache = helpCache();
    cache.cached = readHelpSetting();
    cache.lastRead = juce::Time::getMillisecondCounter();
}

HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent) : juce::TooltipWindow (parent, 700)
{
    auditor.root = parent;

    // Only the presence of DA_TIPS counts, not its value; the 120 ms delay lets the parent lay out
    // before the audit.
    if (std::getenv ("DA_TIPS") != nullptr)
        auditor.startTimer (120);
}

bool HelpTooltipWindow::tipAllowed (juce::Component& c)
{
    return helpOn() || dynamic_cast<HelpButton*> (&c) != nullptr;
}

juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    return tipAllowed (c) ? juce::TooltipWindow::getTipFor (c) : juce::String();
}

void HelpTooltipWindow::Auditor::timerCallback()
{
    // Stopping first makes the audit run only once.
    stopTimer();

    // If the parent has been deleted in the meantime, the SafePointer is null and nothing is
    // printed.
    if (auto* r = root.getComponent())
    {
        std::printf ("--- help text audit of %s (%dx%d)\n", typeid (*r).name(), r->getWidth(), r->getHeight());
        auditTooltips (*r, 0);
        std::fflush (stdout);
    }
}

void noKeysOnButtons (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (dynamic_cast<juce::Button*> (child) != nullptr)
        {
            child->setWantsKeyboardFocus (false);
            child->setMouseClickGrabsKeyboardFocus (false);
        }

        noKeysOnButtons (*child);
    }
}

void auditTooltips (juce::Component& component, int depth)
{
    for (auto* child : component.getChildren())
    {
        // The continue also skips the child's subtree, so controls inside a hidden or tiny
        // component are never listed.
        if (! child->isVisible() || child->getWidth() < 4 || child->getHeight() < 4)
            continue;

        const bool isControl = dynamic_cast<juce::Slider*> (child) != nullptr
                            || dynamic_cast<juce::Button*> (child) != nullptr
                            || dynamic_cast<juce::ComboBox*> (child) != nullptr
                            || dynamic_cast<juce::TooltipClient*> (child) != nullptr;

        if (isControl)
        {
            juce::String tip;
            if (auto* client = dynamic_cast<juce::TooltipClient*> (child))
                tip = client->getTooltip();

            // A control inside a slider that has no tip of its own is left out, along with its
            // subtree.
            if (tip.isEmpty() && dynamic_cast<juce::Slider*> (child->getParentComponent()) != nullptr)
                continue;

            juce::String text;
            if (auto* button = dynamic_cast<juce::Button*> (child))
                text = button->getButtonText();

            // Each level of depth indents by two spaces; the type name is whatever typeid's name()
            // gives on this compiler.
            std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n",
                         juce::String::repeatedString ("  ", depth).toRawUTF8(),
                         typeid (*child).name(),
                         child->getX(), child->getY(), child->getWidth(), child->getHeight(),
                         text.toRawUTF8(),
                         tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
        }

        auditTooltips (*child, depth + 1);
    }
}
} // namespace family

HelpButton::HelpButton() : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);
    // The repaint shows the new state at once; other windows learn of it through helpOn's cache.
    onClick = [this]
    {
        family::toggleHelp();
        repaint();
    };
}

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    const bool on = family::helpOn();

    // The top-left corner of an 18-pixel circle centred in the button.
    const auto cx = (float) (getWidth() - 18) / 2.0f;
    const auto cy = (float) (getHeight() - 18) / 2.0f;
    juce::Colour glyph;

    if (on)
    {
        g.setColour (p.accent);
        g.fillEllipse (cx, cy, 18.0f, 18.0f);
        glyph = p.onAccent;
    }
    else
    {
        glyph = highlighted || down ? p.ink : p.inkSoft;
        g.setColour (glyph);
        // The 1.5-pixel ring is inset by half its width, so it stays inside the same 18-pixel
        // square as the filled circle.
        g.drawEllipse (cx + 0.75f, cy + 0.75f, 16.5f, 16.5f, 1.5f);
    }

    g.setColour (glyph);
    g.setFont (familyFont (13.0f, false));
    g.drawText ("?", juce::Rectangle<float> ((float) juce::roundToInt (cx), (float) juce::roundToInt (cy), 18.0f, 18.0f),
                juce::Justification::centred, true);
}
