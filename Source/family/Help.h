#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Pop-up help: every control explains itself in its tooltip, shown only
// while help is on. Help is the user's choice, kept in the family settings
// file and followed by every open window within half a second.
namespace family
{
// Whether help is on. Reads the family file at most once per 500 ms; the
// copy is shared by every window of the process. Message thread.
bool helpOn();

// The help switch's click: stores the opposite of helpOn() and refreshes
// the shared copy at once from what the file now says.
void toggleHelp();

// A tooltip window inside the given parent that shows tips only while help
// is on, except the help switch's own, which always shows. With DA_TIPS in
// the environment it prints, once, every control of its parent with its
// help text.
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    explicit HelpTooltipWindow (juce::Component* parent);

    juce::String getTipFor (juce::Component&) override;

    // Whether c's tip may show now: help is on, or c is the help switch.
    static bool tipAllowed (juce::Component& c);

    struct Auditor : public juce::Timer
    {
        void timerCallback() override;

        juce::Component::SafePointer<juce::Component> root;
    };

    Auditor auditor;
};

// No button below root takes keyboard focus, by Tab or by a click.
void noKeysOnButtons (juce::Component& root);

// Prints component's visible controls with their help texts to standard
// output, depth giving the indentation of its children.
void auditTooltips (juce::Component& component, int depth);

// The circular "?" switch that turns pop-up help on and off.
class HelpButton : public juce::Button
{
public:
    HelpButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace family
