#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "product/ParameterTable.h"

/** Keyboard and screen-reader access to the editor's controls, added without changing how the
    window looks to a mouse user.

    Every control gets a title and a description for screen readers (component names stay what
    hosts and tests know), and an explicit place in the Tab order. Space presses the focused
    switch or button (Enter already does). A focus ring shows which control has the keyboard
    focus, but only once a key has been pressed on a control and only until the next mouse
    click, so the window at rest and under the mouse is drawn exactly as before; the ring is a
    child of the editor only while it shows.
*/
class EditorAccessibility : private juce::KeyListener,
                            private juce::MouseListener,
                            private juce::FocusChangeListener,
                            private juce::ComponentListener
{
public:
    /** Sets up the editor's named controls and the preset box among its children. */
    explicit EditorAccessibility (juce::Component& editorToServe);
    ~EditorAccessibility() override;

    /** A slider for one parameter that the keyboard steps (arrows: small steps, Page Up/Down:
        large steps, Home/End: the ends) and that tells a screen reader its value in the
        parameter's unit, e.g. "-3.0 dB" or "5000 Hz". The value popup keeps the parameter's
        own text. */
    static std::unique_ptr<juce::Slider> makeSlider (ParameterTable::Index parameter);

    /** The value as a screen reader reads it, in the parameter's unit. */
    static juce::String valueText (ParameterTable::Index parameter, double value);

    /** The preset box's handler: titled by the component's title (the framework's combo-box
        handler would take the shown preset name as the title), the preset name as its value. */
    static std::unique_ptr<juce::AccessibilityHandler> makePresetBoxHandler (juce::ComboBox& box);

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void mouseDown (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component*) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override;

    void updateFocusRing();

    class FocusRing : public juce::Component
    {
    public:
        FocusRing();
        void paint (juce::Graphics& g) override;
    };

    juce::Component& editor;
    std::vector<juce::Component*> controls;
    FocusRing focusRing;
    bool keyboardInUse = false;
};
