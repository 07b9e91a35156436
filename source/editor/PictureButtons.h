#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A push button drawn from a two-frame picture: top frame normally, bottom frame while held
    down. The picture fills the upper half of the button; the lower half still takes clicks. */
class VaduzErozoziSimpleButton : public juce::Button
{
public:
    explicit VaduzErozoziSimpleButton (const juce::String& name);
    ~VaduzErozoziSimpleButton() override;

    /** Two frames stacked top (up) to bottom (down); set by the owner. */
    juce::Image picture;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

/** A toggle drawn from a two-frame picture over the whole button: top frame on, bottom off. */
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& name);
    ~Retrotogglebutton() override;

    /** Two frames stacked top (on) to bottom (off); set by the owner. */
    juce::Image picture;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
