#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "editor/PluginEditor.h"

#include <dlfcn.h>

#include <cstdlib>
#include <set>

// The framework's own message pump step, used to deliver posted messages and window events
// without a modal loop (those are switched off in this build).
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** The framework ignores the X server's complaints about window hints that only a window
    manager would define, but only in its applications; this test process is none, and Xlib's
    own handler would end it. */
void ignoreXErrors()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    // Opened at run time, so no Xlib header is needed here. The static handle is opened once and
    // not closed, which keeps the library loaded for as long as the handler is installed.
    static void* const xlib = dlopen ("libX11.so.6", RTLD_LAZY);

    // Without the library or the symbol nothing is installed. The lambda captures nothing, so it
    // converts to the plain function pointer Xlib expects; Xlib ignores the value it returns.
    if (xlib != nullptr)
        if (auto* setHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

/** A processor and its editor, the editor's controls found by name (the preset box by type). */
class EditorAccess : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The processor comes first because the editor is constructed on a reference to it.
        processor = std::make_unique<GuipluginAudioProcessor>();
        editor = std::make_unique<GuipluginAudioProcessorEditor> (*processor);
    }

    void TearDown() override
    {
        // The editor goes before the processor it refers to. Both pointers may still be null here,
        // because GoogleTest also calls TearDown when SetUp skipped the test; reset() then does
        // nothing.
        editor.reset();
        processor.reset();
    }

    // Searches the editor's direct children and returns the first match. An empty name means the
    // preset box, found by type because other children have empty names too.
    juce::Component& control (const juce::String& name)
    {
        for (auto* child : editor->getChildren())
            if (name.isEmpty() ? dynamic_cast<PresetBox*> (child) != nullptr : child->getName() == name)
                return *child;

        // The failure is not fatal: the editor itself is returned so that the caller still gets a
        // valid reference, and the test goes on already marked as failed.
        ADD_FAILURE() << "no control " << name;
        return *editor;
    }

    // The cast is to a reference, so a control that is not a slider, or the editor returned for an
    // unknown name, throws std::bad_cast instead of giving a null pointer.
    juce::Slider& slider (const char* name) { return dynamic_cast<juce::Slider&> (control (name)); }

    juce::AccessibilityHandler& handler (const juce::String& name)
    {
        auto* found = control (name).getAccessibilityHandler();
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    // The text a screen reader would read as the control's value. A control without a value
    // interface gives a placeholder, so the comparison in the test fails with a readable message.
    juce::String valueText (const juce::String& name)
    {
        auto* value = handler (name).getValueInterface();
        return value != nullptr ? value->getCurrentValueAsString() : "(no value)";
    }

    void set (const char* id, float value) { ProcessorTestSupport::setParameter (*processor, id, value); }

    // Reads the parameter in its own units, not normalised to 0..1: the low pass gives 2500 for
    // 2500 Hz.
    float value (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    // Declared before the editor, so that member destruction, which runs in reverse, also ends the
    // editor first.
    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::unique_ptr<GuipluginAudioProcessorEditor> editor;
};

/** Component names in the order Tab visits them, with the titles a screen reader announces. */
struct Announced
{
    // Empty for the preset box, as control() expects.
    const char* name;
    const char* title;
    juce::AccessibilityRole role;
};

// The first entry is the control that EditorInAWindow::SetUp focuses, so the nth Tab press should
// reach entry n, wrapping at the end.
const Announced tabOrder[] = {
    { "intrimKnob", "Input", juce::AccessibilityRole::slider },
    { "outtrimKnob", "Output", juce::AccessibilityRole::slider },
    { "drymixKnob", "Mix", juce::AccessibilityRole::slider },
    { "", "Preset", juce::AccessibilityRole::comboBox },
    { "Previous Preset Button", "Previous preset", juce::AccessibilityRole::button },
    { "Next Preset Button", "Next preset", juce::AccessibilityRole::button },
    { "Save Button", "Save preset", juce::AccessibilityRole::button },
    { "Delete Button", "Delete preset", juce::AccessibilityRole::button },
    { "distruktSlider", "Distrukt", juce::AccessibilityRole::slider },
    { "hpKnob", "High pass", juce::AccessibilityRole::slider },
    { "lpKnob", "Low pass", juce::AccessibilityRole::slider },
    { "overDriveButton", "Overdrive", juce::AccessibilityRole::toggleButton },
    { "driveKnob", "Drive", juce::AccessibilityRole::slider },
    { "AGButton", "Auto gain", juce::AccessibilityRole::toggleButton },
};
} // namespace

//==============================================================================
/** The editor in a real window: the framework gives screen readers a control's handler only
    there, and keys travel the way the desktop delivers them. Runs under Xvfb from CTest;
    skipped where there is no display. */
class EditorInAWindow : public EditorAccess
{
public:
    void SetUp() override
    {
        // The skip returns from SetUp before anything is built, and GoogleTest then leaves out the
        // test body.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display (CTest runs these under xvfb-run)";

        // Has to be in place before the window is created, since requests to the X server can
        // raise errors from then on.
        ignoreXErrors();
        EditorAccess::SetUp();
        editor->setVisible (true);
        editor->addToDesktop (0);
        // Lets the window's own events arrive before focus is requested; the second call below
        // delivers the focus change itself.
        settle();
        control ("intrimKnob").grabKeyboardFocus();
        settle();
        // Fatal on purpose: a failed assertion in SetUp keeps the body from running, and without
        // focus the key presses in it would go nowhere useful.
        ASSERT_EQ (focused(), &control ("intrimKnob")) << "the window did not get the keyboard focus";
    }

    /** Delivers what is pending, window events included, for a few rounds. */
    static void settle()
    {
        // One pass is not enough, because handling an event can cause the X server to send more.
        // The sleep gives those time to arrive for the next round, so each call takes at least 50
        // ms.
        for (int round = 0; round < 10; ++round)
        {
            // Passing true makes the call return when the queue is empty instead of waiting. The
            // cap of 1000 ends a round even if messages keep posting new ones.
            for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            {
            }

            juce::Thread::sleep (5);
        }
    }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    // Hands the key to the window's peer, which offers it to the focused component and its parents
    // and moves the focus if an unused key is Tab. Calling keyPressed() on a slider skips all of
    // that.
    void press (const juce::KeyPress& key)
    {
        editor->getPeer()->handleKeyPress (key);
        settle();
    }

    /** Children beyond the controls the editor was built with: the focus ring when it shows. */
    std::vector<juce::Component*> extraChildren()
    {
        // Children are compared by address with builtWith. Until rememberChildren() has run that
        // set is empty and every child counts as extra.
        std::vector<juce::Component*> extra;

        for (auto* child : editor->getChildren())
            if (builtWith.count (child) == 0)
                extra.push_back (child);

        return extra;
    }

    // Call this before the first key press, or a ring already showing would be taken for a
    // built-in child.
    void rememberChildren()
    {
        for (auto* child : editor->getChildren())
            builtWith.insert (child);
    }

    std::set<juce::Component*> builtWith;
};

// Walks tabOrder and compares what each control's handler reports with the table. The scoped trace
// names the control in any failure inside the loop.
TEST_F (EditorInAWindow, EveryControlIsAnnouncedByItsTitleWithoutATooltip)
{
    for (const auto& expected : tabOrder)
    {
        SCOPED_TRACE (expected.title);
        auto& h = handler (expected.name);
        EXPECT_EQ (h.getTitle(), expected.title);
        EXPECT_EQ (h.getRole(), expected.role);
        EXPECT_FALSE (h.getDescription().isEmpty());
        EXPECT_TRUE (h.getHelp().isEmpty()) << "no control has a tooltip";
        EXPECT_TRUE (control (expected.name).getWantsKeyboardFocus());
    }

    // The meters and the version label are not controls: nothing to focus.
    for (auto* child : editor->getChildren())
    {
        if (dynamic_cast<FilmStripComponent*> (child) != nullptr || dynamic_cast<juce::Label*> (child) != nullptr)
        {
            EXPECT_FALSE (child->getWantsKeyboardFocus());
        }
    }
}

// Each id serves both as parameter id and as component name, so one string sets the parameter and
// finds the control.
TEST_F (EditorInAWindow, ValuesAreReadInTheParametersUnits)
{
    struct Case
    {
        const char* id;
        float parameterValue;
        const char* text;
    };

    // The trim of -0.04 rounds to zero at one decimal and must read "0.0 dB", without a minus
    // sign.
    const Case cases[] = {
        { "driveKnob", 1.0f, "1.00" },      { "driveKnob", 0.1f, "0.10" },       { "distruktSlider", 0.5f, "0.50" },
        { "intrimKnob", -3.0f, "-3.0 dB" }, { "outtrimKnob", 12.0f, "12.0 dB" }, { "outtrimKnob", -0.04f, "0.0 dB" },
        { "drymixKnob", 40.0f, "40 %" },    { "drymixKnob", 100.0f, "100 %" },   { "lpKnob", 5000.0f, "5000 Hz" },
        { "hpKnob", 20.0f, "20 Hz" },       { "overDriveButton", 1.0f, "On" },   { "AGButton", 0.0f, "Off" },
        { "overDriveButton", 0.0f, "Off" },
    };

    for (const auto& c : cases)
    {
        set (c.id, c.parameterValue);
        EXPECT_EQ (valueText (c.id), c.text) << c.id << " at " << c.parameterValue;
    }

    // The preset box: its title stays while its value is the shown preset's name.
    const auto shownPreset = dynamic_cast<juce::ComboBox&> (control ("")).getText();
    // Two empty strings would satisfy the next comparison without proving anything.
    EXPECT_FALSE (shownPreset.isEmpty());
    EXPECT_EQ (valueText (""), shownPreset);
    EXPECT_EQ (handler ("").getTitle(), "Preset");

    // The popups of the three small knobs keep the parameter's own text and their suffix.
    EXPECT_EQ (slider ("intrimKnob").getTextFromValue (-3.0), "-3.0 dB");
    // getText() takes a normalised value, hence the conversion of 40 first. The popup is expected
    // to show the parameter's own text plus the suffix, which is checked separately from the "40
    // %" read aloud above.
    auto& mix = *processor->getParameterState().getParameter ("drymixKnob");
    EXPECT_EQ (slider ("drymixKnob").getTextFromValue (40.0), mix.getText (mix.convertTo0to1 (40.0f), 0) + " %");
}

// Changes the low pass in three ways, by number, by text and by key, and counts the gestures the
// parameter's listener sees. A host records automation by these begin and end calls, so they have
// to come in pairs.
TEST_F (EditorInAWindow, ScreenReaderValueChangesReachTheParameterAsOneGesture)
{
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
        int begun = 0, ended = 0;
    } gestures;

    auto& lowPass = *processor->getParameterState().getParameter ("lpKnob");
    lowPass.addListener (&gestures);
    auto* reading = handler ("lpKnob").getValueInterface();
    ASSERT_NE (reading, nullptr);

    reading->setValue (2500.0);
    EXPECT_FLOAT_EQ (value ("lpKnob"), 2500.0f);
    // The text carries its unit, as in the spoken value, and must still parse to 800.
    reading->setValueAsString ("800 Hz");
    EXPECT_FLOAT_EQ (value ("lpKnob"), 800.0f);
    EXPECT_EQ (reading->getRange().getMinimumValue(), 100.0);
    EXPECT_EQ (reading->getRange().getMaximumValue(), 20000.0);

    EXPECT_TRUE (slider ("lpKnob").keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    // One begin and one end for each of the three changes; reading the range adds none.
    EXPECT_EQ (gestures.begun, 3);
    EXPECT_EQ (gestures.ended, 3);
    // The listener is a local object, while the parameter lives until TearDown, so it has to be
    // taken off before the test returns.
    lowPass.removeListener (&gestures);
}

// Calls keyPressed() directly, so neither a window nor focus is needed.
TEST_F (EditorAccess, KeysStepTheSliderToRoundValuesInsideTheRange)
{
    using K = juce::KeyPress;

    struct Case
    {
        const char* id;
        float start;
        int key;
        float expected;
    };

    // A start between steps goes to the next multiple of the step in the key's direction, not a
    // full step further: 5050 up gives 5100 with a step of 100, and 45.5 page-down gives 40 with a
    // step of 10. At an end of the range the value stays put, as for the drive at 0.1.
    const Case cases[] = {
        { "driveKnob", 1.0f, K::upKey, 1.01f },
        { "driveKnob", 1.0f, K::rightKey, 1.01f },
        { "driveKnob", 1.0f, K::pageUpKey, 1.1f },
        { "driveKnob", 1.0054f, K::downKey, 1.0f },
        { "driveKnob", 0.1f, K::leftKey, 0.1f },
        { "distruktSlider", 0.0f, K::pageUpKey, 0.1f },
        { "intrimKnob", 0.0f, K::downKey, -0.1f },
        { "intrimKnob", 11.5f, K::pageUpKey, 12.0f },
        { "outtrimKnob", -3.0f, K::pageDownKey, -4.0f },
        { "drymixKnob", 100.0f, K::upKey, 100.0f },
        { "drymixKnob", 45.5f, K::pageDownKey, 40.0f },
        { "lpKnob", 20000.0f, K::pageDownKey, 19000.0f },
        { "lpKnob", 5050.0f, K::upKey, 5100.0f },
        { "lpKnob", 150.0f, K::downKey, 100.0f },
        { "hpKnob", 300.0f, K::homeKey, 20.0f },
        { "hpKnob", 300.0f, K::endKey, 3000.0f },
        { "hpKnob", 20.0f, K::upKey, 30.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " from " + juce::String (c.start) + " key " + juce::String (c.key));
        set (c.id, c.start);
        // True is expected even when the value is already at its limit: the slider still uses the
        // key up.
        EXPECT_TRUE (slider (c.id).keyPressed (K (c.key)));
        EXPECT_NEAR (value (c.id), c.expected, 1.0e-4f);
    }

    // Keys with a modifier and keys that step nothing are left to the host.
    set ("driveKnob", 1.0f);

    for (const auto& key : { K (K::upKey, juce::ModifierKeys::shiftModifier, 0),
                             K (K::upKey, juce::ModifierKeys::commandModifier, 0), K (K::tabKey), K ('a') })
        EXPECT_FALSE (slider ("driveKnob").keyPressed (key)) << key.getTextDescription();

    // The refused keys must not have moved the value either.
    EXPECT_FLOAT_EQ (value ("driveKnob"), 1.0f);
}

// Asks the focus traverser for its whole list, which needs no focused window. Comparing complete
// arrays catches a missing control, a wrong order and an extra stop alike.
TEST_F (EditorAccess, TabVisitsTheControlsRowByRowAndNothingElse)
{
    const auto traverser = editor->createKeyboardFocusTraverser();
    juce::StringArray visited, expected;

    for (auto* c : traverser->getAllComponents (editor.get()))
        visited.add (c->getTitle());

    for (const auto& announced : tabOrder)
        expected.add (announced.title);

    EXPECT_EQ (visited, expected);
}

// The same order as above, but with real key presses and real focus.
TEST_F (EditorInAWindow, TabAndShiftTabCycleThroughEveryControl)
{
    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);

    // Starts at 1 because SetUp has already focused entry 0. With 14 entries, press 14 gives index
    // 14 % 14 = 0, so the last round checks the wrap to the first control.
    for (size_t i = 1; i <= std::size (tabOrder); ++i)
    {
        press (tab);
        const auto& expected = tabOrder[i % std::size (tabOrder)];
        ASSERT_EQ (focused(), &control (expected.name)) << "Tab number " << i << " should reach " << expected.title;
    }

    // Focus is back on the first control, so going backwards wraps to the last entry and then to
    // the one before it.
    press (shiftTab);
    EXPECT_EQ (focused(), &control ("AGButton"));
    press (shiftTab);
    EXPECT_EQ (focused(), &control ("driveKnob"));

    // The arrows step the control Tab reached.
    set ("driveKnob", 1.0f);
    press (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_FLOAT_EQ (value ("driveKnob"), 1.01f);
}

TEST_F (EditorInAWindow, SpaceAndEnterPressTheFocusedSwitch)
{
    for (const auto& [name, id] : { std::pair { "overDriveButton", "overDriveButton" }, { "AGButton", "AGButton" } })
    {
        control (name).grabKeyboardFocus();
        settle();
        // Only the change matters, not the starting state: Space must flip the value and Enter
        // must flip it back to this one.
        const auto before = value (id);

        press (juce::KeyPress (juce::KeyPress::spaceKey));
        EXPECT_NE (value (id), before) << name << " Space";
        EXPECT_EQ (valueText (name), value (id) > 0.5f ? "On" : "Off");

        press (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (value (id), before) << name << " Enter";
    }
}

TEST_F (EditorInAWindow, FocusRingShowsOnlyWhileTheKeyboardIsInUse)
{
    // Taken before any key is pressed, together with the picture that the end of the test compares
    // against.
    rememberChildren();
    const auto atRest = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_TRUE (extraChildren().empty()) << "focus given without a key shows no ring";

    press (juce::KeyPress (juce::KeyPress::tabKey));
    auto& outputTrim = control ("outtrimKnob");
    ASSERT_EQ (focused(), &outputTrim);
    ASSERT_EQ (extraChildren().size(), 1u);
    const auto ring = extraChildren().front()->getBounds();
    // The knob is drawn through a transform, so getLocalArea() converts its bounds to editor
    // coordinates before the comparison. The width limit below rules out a ring around the whole
    // window.
    EXPECT_TRUE (ring.contains (editor->getLocalArea (&outputTrim, outputTrim.getLocalBounds())));
    EXPECT_LT (ring.getWidth(), editor->getWidth() / 4);
    // Samples one pixel in from the ring's left edge at half its height, where its outline should
    // have changed the picture.
    EXPECT_NE (
        editor->createComponentSnapshot (editor->getLocalBounds()).getPixelAt (ring.getX() + 1, ring.getCentreY()),
        atRest.getPixelAt (ring.getX() + 1, ring.getCentreY()));

    // A click on the window's background puts it away; the window looks as it did at rest.
    const auto ratio = (float) editor->getWidth() / 999.0f;
    // The point is given in the 999-wide layout and scaled to the window: at a width of 549, (300,
    // 150) becomes about (165, 82).
    const auto background = juce::Point<float> (300.0f, 150.0f) * ratio;
    auto* peer = editor->getPeer();
    const auto now = juce::Time::getMillisecondCounter();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, background,
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
    // No modifiers means no button is held, so this second event is the release that completes the
    // click.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, background, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            now + 1);
    settle();
    EXPECT_TRUE (extraChildren().empty());

    const auto afterClick = editor->createComponentSnapshot (editor->getLocalBounds());

    // Every seventh pixel in both directions is compared, and the first difference ends the test.
    for (int y = 0; y < atRest.getHeight(); y += 7)
        for (int x = 0; x < atRest.getWidth(); x += 7)
            ASSERT_EQ (afterClick.getPixelAt (x, y), atRest.getPixelAt (x, y)) << x << ", " << y;
}
