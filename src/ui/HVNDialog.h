#pragma once

#include "ui/HVNButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class HVNLookAndFeel;

// The program's modal dialog: an overlay that darkens the window's content and shows a centred
// card with a title, a message and two or three buttons (CANCEL, an optional alternate, the
// primary choice). The choice is delivered on a later turn of the message loop, once.
class HVNDialog : public juce::Component
{
public:
    enum Choice
    {
        cancel = 0,
        confirm = 1, // the primary button
        alternate = 2
    };

    HVNDialog (HVNLookAndFeel& laf, const juce::String& title, const juce::String& primaryText,
               HVNButton::Style primaryStyle, int cardWidth, int cardHeight);
    ~HVNDialog() override;

    std::function<void (bool)> onResult;   // true when the primary button was chosen
    std::function<void (Choice)> onChoice; // takes precedence over onResult

    void setMessage (const juce::String& newMessage, const juce::String& newDetail = {});
    void setAlternate (const juce::String& text);

    const juce::String& getTitle() const { return title; }
    const juce::String& getMessage() const { return message; }

    // Covers the content of anchor's window (or anchor's topmost ancestor) and goes modal.
    void showOver (juce::Component& anchor);

    // Closes the dialog; only the first call counts.
    void finish (Choice choice);
    bool isFinished() const { return finished; }

    juce::Rectangle<int> getCardBounds() const;
    juce::Rectangle<int> getContentArea() const;

    HVNButton& getCancelButton() { return cancelButton; }
    HVNButton& getPrimaryButton() { return primaryButton; }
    HVNButton* getAlternateButton() { return alternateButton.get(); }

    // Draws the card's body; the default draws the message and the detail.
    virtual void paintContent (juce::Graphics&, juce::Rectangle<int> area);
    // A mouse-up inside the card, in the dialog's coordinates; true makes the dialog repaint.
    virtual bool contentMouseUp (juce::Point<int> position);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    HVNLookAndFeel& lookAndFeel;
    juce::String title, message, detail;
    const int cardWidth, cardHeight;
    bool primaryIsDefault = false; // Return chooses the primary button, which gets the first focus

private:
    // Escape and Return reach the dialog first even when a button has the focus
    // (a framework button would otherwise click itself on Return).
    struct KeyForwarder : public juce::KeyListener
    {
        explicit KeyForwarder (HVNDialog& d) : dialog (d) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return dialog.handleKey (key); }
        HVNDialog& dialog;
    };

    bool handleKey (const juce::KeyPress&);

    bool finished = false;
    HVNButton cancelButton;
    HVNButton primaryButton;
    std::unique_ptr<HVNButton> alternateButton;
    KeyForwarder keyForwarder{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNDialog)
};
