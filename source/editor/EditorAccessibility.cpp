/*
 * Gives the editor's existing controls their titles, Tab order, key handling and spoken values.
 * The constructor walks the text table and looks for a match among the editor's direct children,
 * so these must be added beforehand and must outlive this object. Sliders and the preset box bring
 * accessibility handlers of their own through the factory functions; a slider's key steps and its
 * spoken text both come from readingFor. Key presses, mouse clicks, focus changes and editor moves
 * all end in updateFocusRing, which decides from keyboardInUse and the focused component whether
 * the ring shows.
 */
#include "editor/EditorAccessibility.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace
{
/** One control as a screen reader presents it, in Tab order. The titles are the words printed
    on the panel; the component names are the ones hosts, sessions and tests know. An empty name
    stands for the preset box, the one unnamed control. */
struct ControlText
{
    // Must equal the child's component name exactly, or the constructor passes the control over.
    const char* componentName;
    const char* title;
    const char* description;
};

// Row by row as the panel reads: the small knobs and the preset strip along the top, then the
// fader, the filter knobs and the overdrive switch, the drive knob under them, AutoGain last.
const ControlText controlTexts[] = {
    { ParameterIds::intrimKnob, "Input", "Level into the processing; the dry signal is not affected" },
    { ParameterIds::outtrimKnob, "Output", "Final level of the processed and the dry signal" },
    { ParameterIds::drymixKnob, "Mix", "Processed share of the output: 0 % is the untouched input" },
    { "", "Preset", "Arrow keys load the previous or next preset, Enter opens the list" },
    { "Previous Preset Button", "Previous preset", "Loads the preset before the current one" },
    { "Next Preset Button", "Next preset", "Loads the preset after the current one" },
    { "Save Button", "Save preset", "Saves the current settings in a preset file" },
    { "Delete Button", "Delete preset", "Deletes the selected preset's file at once, without a question" },
    { ParameterIds::distruktSlider, "Distrukt", "Lowers the sample rate for the grit of an old sampler" },
    { ParameterIds::hpKnob, "High pass", "High-pass filter on the processed signal" },
    { ParameterIds::lpKnob, "Low pass", "Low-pass filter on the processed signal" },
    { ParameterIds::overDriveButton, "Overdrive", "On: the full drive, thicker; off: half the drive, cleaner" },
    { ParameterIds::driveKnob, "Drive", "How hard the signal hits the converter and the output stage" },
    { ParameterIds::AGButton, "Auto gain", "On: no level compensation of the drive; off: compensated" },
};

/** How a slider's value is read out and stepped by the keyboard, in the parameter's unit. */
struct SliderReading
{
    int decimals;
    // Appended to the number as it stands, hence the leading space in " dB"; empty for a value
    // without a unit.
    const char* unit;
    double smallStep, largeStep;
};

// The switch has no default label, so a compiler with switch warnings on points out a newly added
// parameter that has no reading yet.
SliderReading readingFor (ParameterTable::Index parameter)
{
    switch (parameter)
    {
        case ParameterTable::drive:
        case ParameterTable::distrukt:
            return { 2, "", 0.01, 0.1 };
        case ParameterTable::inputTrim:
        case ParameterTable::outputTrim:
            return { 1, " dB", 0.1, 1.0 };
        case ParameterTable::dryMix:
            return { 0, " %", 1.0, 10.0 };
        case ParameterTable::lowPass:
            return { 0, " Hz", 100.0, 1000.0 };
        case ParameterTable::highPass:
            return { 0, " Hz", 10.0, 100.0 };
        case ParameterTable::overDrive:
        case ParameterTable::autoGain:
        case ParameterTable::count:
            break;
    }

    jassertfalse; // the switches are buttons, not sliders
    // Release builds get here without the assertion stopping them, so a plain unitless reading is
    // still returned.
    return { 2, "", 0.01, 0.1 };
}

/** The next multiple of step above (direction +1) or below (-1) value, kept inside the range,
    so that repeated presses land on round values whatever the value was before. */
double stepped (double value, double step, int direction, double minimum, double maximum)
{
    // Absorbs the rounding error of the division: 0.3 / 0.1 gives slightly less than 3, and a bare
    // floor would make the next step up 0.3 again instead of 0.4.
    constexpr double tolerance = 1.0e-6;
    const auto position = value / step;
    // With value -2.95 and step 0.1 the position is -29.5: up gives floor -30, plus 1, so -2.9;
    // down gives ceil -29, minus 1, so -3.0. A value already on a multiple moves one whole step.
    const auto index = direction > 0 ? std::floor (position + tolerance) + 1.0 : std::ceil (position - tolerance) - 1.0;
    // The ends of the range need not be multiples of the step; a press beyond one stops exactly on
    // it.
    return juce::jlimit (minimum, maximum, index * step);
}

class ParameterSlider : public juce::Slider
{
public:
    // The parameter's id becomes the component name, by which the EditorAccessibility constructor
    // finds the slider. The base class is built before the member, so the argument is used here.
    explicit ParameterSlider (ParameterTable::Index parameterToRead)
        : juce::Slider (ParameterTable::rows[parameterToRead].id), parameter (parameterToRead)
    {
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // Combinations with Shift, Ctrl, Alt or Command are left unused, so they can travel on as
        // shortcuts.
        if (key.getModifiers().isAnyModifierKeyDown())
            return false;

        const auto reading = readingFor (parameter);
        const auto minimum = getMinimum();
        const auto maximum = getMaximum();
        const auto value = getValue();

        // Stays empty for a key that does not step the slider, which keeps "not our key" apart
        // from any real value, zero included.
        const auto target = [&]() -> std::optional<double>
        {
            const auto code = key.getKeyCode();

            if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
                return stepped (value, reading.smallStep, 1, minimum, maximum);
            if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
                return stepped (value, reading.smallStep, -1, minimum, maximum);
            if (code == juce::KeyPress::pageUpKey)
                return stepped (value, reading.largeStep, 1, minimum, maximum);
            if (code == juce::KeyPress::pageDownKey)
                return stepped (value, reading.largeStep, -1, minimum, maximum);
            if (code == juce::KeyPress::homeKey)
                return minimum;
            if (code == juce::KeyPress::endKey)
                return maximum;

            return std::nullopt;
        }();

        if (! target.has_value())
            return false;

        // Also consumes the key when the slider already stands at the end of its range, so a held
        // arrow key does not leak to the parent there.
        setValueAsGesture (*this, *target);
        return true;
    }

    /** A change the host sees as one gesture, as if the slider had been dragged there. */
    static void setValueAsGesture (juce::Slider& slider, double newValue)
    {
        // Sends the drag start now and the drag end when it leaves scope, so the change below must
        // come after it in the same scope.
        const juce::Slider::ScopedDragNotification gesture (slider);
        // Synchronous, so that listeners hear of the change while the gesture is still open; an
        // asynchronous message would arrive after its end.
        slider.setValue (newValue, juce::sendNotificationSync);
    }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        // The action list is empty because a screen reader changes the slider through the value
        // interface.
        return std::make_unique<juce::AccessibilityHandler> (
            *this, juce::AccessibilityRole::slider, juce::AccessibilityActions {},
            juce::AccessibilityHandler::Interfaces { std::make_unique<ValueReading> (*this) });
    }

private:
    class ValueReading : public juce::AccessibilityValueInterface
    {
    public:
        explicit ValueReading (ParameterSlider& sliderToRead) : slider (sliderToRead) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return slider.getValue(); }
        void setValue (double newValue) override { setValueAsGesture (slider, newValue); }

        juce::String getCurrentValueAsString() const override
        {
            return EditorAccessibility::valueText (slider.parameter, slider.getValue());
        }

        // The number at the start of the text; a unit after it is ignored.
        void setValueAsString (const juce::String& text) override { setValue (text.getDoubleValue()); }

        AccessibleValueRange getRange() const override
        {
            // The interval is the same small step an arrow key takes.
            return { { slider.getMinimum(), slider.getMaximum() }, readingFor (slider.parameter).smallStep };
        }

    private:
        ParameterSlider& slider;
    };

    const ParameterTable::Index parameter;
};

// Presents the preset box as an expandable combo box whose value can be read but not typed;
// choosing a preset goes through the popup or the box's own keys.
class PresetBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit PresetBoxHandler (juce::ComboBox& boxToServe)
        : juce::AccessibilityHandler (boxToServe, juce::AccessibilityRole::comboBox, actionsFor (boxToServe),
                                      { std::make_unique<PresetName> (boxToServe) }),
          box (boxToServe)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        // Asked of the box at each query, so no separate open or closed flag can fall out of step
        // with the popup.
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

private:
    class PresetName : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit PresetName (juce::ComboBox& boxToRead) : box (boxToRead) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        void setValueAsString (const juce::String&) override {}

    private:
        juce::ComboBox& box;
    };

    // Static because it runs while the base class is being constructed, before the box member
    // exists; the lambdas therefore capture the box itself.
    static juce::AccessibilityActions actionsFor (juce::ComboBox& box)
    {
        return juce::AccessibilityActions()
            .addAction (juce::AccessibilityActionType::press, [&box] { box.showPopup(); })
            .addAction (juce::AccessibilityActionType::showMenu, [&box] { box.showPopup(); });
    }

    juce::ComboBox& box;
};

constexpr int focusRingMargin = 3;
const juce::Colour focusRingColour { 0xffffc040 };
} // namespace

//==============================================================================
EditorAccessibility::EditorAccessibility (juce::Component& editorToServe) : editor (editorToServe)
{
    // The table is the outer loop, so controls and the Tab order follow its rows and not the order
    // in which the children were added.
    for (const auto& text : controlTexts)
    {
        for (auto* child : editor.getChildren())
        {
            const auto isThisControl = juce::String (text.componentName).isEmpty()
                                           ? dynamic_cast<juce::ComboBox*> (child) != nullptr
                                           : child->getName() == text.componentName;

            if (! isThisControl)
                continue;

            child->setTitle (text.title);
            child->setDescription (text.description);
            child->setWantsKeyboardFocus (true);
            // Numbering starts at 1, since 0 means no explicit order to the framework. Counting
            // found controls leaves no gap if a row has no match.
            child->setExplicitFocusOrder ((int) controls.size() + 1);
            child->addKeyListener (this);
            controls.push_back (child);
            break;
        }
    }

    // Catches, in debug builds, a renamed or missing control, which the loop above passes over
    // silently.
    jassert (controls.size() == std::size (controlTexts));

    // The second argument includes nested children, so a click on any control reaches mouseDown,
    // not just one on the editor's background.
    editor.addMouseListener (this, true);
    editor.addComponentListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

// The framework holds plain pointers to this listener, so each registration is undone here; the
// controls must still exist at this point.
EditorAccessibility::~EditorAccessibility()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    editor.removeComponentListener (this);
    editor.removeMouseListener (this);

    for (auto* control : controls)
        control->removeKeyListener (this);

    editor.removeChildComponent (&focusRing);
}

std::unique_ptr<juce::Slider> EditorAccessibility::makeSlider (ParameterTable::Index parameter)
{
    return std::make_unique<ParameterSlider> (parameter);
}

juce::String EditorAccessibility::valueText (ParameterTable::Index parameter, double value)
{
    const auto reading = readingFor (parameter);
    const auto scale = std::pow (10.0, reading.decimals);
    // For one decimal, -2.96 becomes -29.6, then -30, then -3.0; -0.04 becomes a negative zero,
    // which the next step replaces.
    auto rounded = std::round (value * scale) / scale;

    // "-0.0 dB" would be read out as "minus zero".
    if (rounded == 0.0)
        rounded = 0.0;

    return juce::String (rounded, reading.decimals) + reading.unit;
}

std::unique_ptr<juce::AccessibilityHandler> EditorAccessibility::makePresetBoxHandler (juce::ComboBox& box)
{
    return std::make_unique<PresetBoxHandler> (box);
}

// As a key listener this runs before the control's own keyPressed; returning false lets the arrow
// keys go on to ParameterSlider. Tab passes the same way: it switches the ring on here, and the
// focus change that follows moves it.
bool EditorAccessibility::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    keyboardInUse = true;
    updateFocusRing();

    if (key == juce::KeyPress::spaceKey)
    {
        if (auto* button = dynamic_cast<juce::Button*> (origin))
        {
            // The click is posted and handled later, after this key press has returned.
            button->triggerClick();
            return true;
        }
    }

    return false;
}

void EditorAccessibility::mouseDown (const juce::MouseEvent&)
{
    keyboardInUse = false;
    updateFocusRing();
}

void EditorAccessibility::globalFocusChanged (juce::Component*)
{
    updateFocusRing();
}

// The editor's own resized has already run when listeners are called, so the ring is measured
// against the new layout.
void EditorAccessibility::componentMovedOrResized (juce::Component&, bool, bool)
{
    updateFocusRing();
}

void EditorAccessibility::updateFocusRing()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus changes are reported for the whole desktop, so the focused component may be foreign or
    // null. Null is never in the list, which makes the isShowing call below sound.
    const auto isOurs = std::find (controls.begin(), controls.end(), focused) != controls.end();

    if (! (keyboardInUse && isOurs && focused->isShowing()))
    {
        // Does nothing if the ring is not a child at the moment, so repeated calls are harmless.
        editor.removeChildComponent (&focusRing);
        return;
    }

    const auto area = editor.getLocalArea (focused, focused->getLocalBounds()).expanded (focusRingMargin);
    // Clipped to the editor, so a control close to the edge still gets a closed outline: a left
    // side at -2 is drawn at 0.
    focusRing.setBounds (area.getIntersection (editor.getLocalBounds()));

    if (focusRing.getParentComponent() != &editor)
        editor.addAndMakeVisible (focusRing);
}

EditorAccessibility::FocusRing::FocusRing()
{
    // The ring lies over the control it marks, so clicks must fall through to that control.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

void EditorAccessibility::FocusRing::paint (juce::Graphics& g)
{
    g.setColour (focusRingColour);
    // A stroke 2 wide is centred on its path; drawing it 1 inside the bounds keeps its full width
    // visible. With the margin of 3, a gap of 1 remains around the control.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 3.0f, 2.0f);
}
