/*
 * Builds and runs the modal overlay. The constructor wires the buttons and the key forwarder,
 * showOver attaches the dialog to a host and goes modal, and finish ends it once and reports the
 * choice on a later message-loop turn. Escape and Return reach handleKey both through keyPressed
 * and through the forwarder on each button. paint dims the backdrop, draws the card and title,
 * then hands the area below to paintContent, which subclasses may replace, just as mouse-ups
 * inside the card go to contentMouseUp.
 */
#include "ui/HVNDialog.h"

#include "ui/HVNLookAndFeel.h"

using namespace juce;

HVNDialog::HVNDialog (HVNLookAndFeel& laf, const String& titleText, const String& primaryText,
                      HVNButton::Style primaryStyle, int width, int height)
    : lookAndFeel (laf), title (titleText), cardWidth (width), cardHeight (height),
      cancelButton ("CANCEL", HVNButton::secondary, HVNButton::none),
      primaryButton (primaryText, primaryStyle, HVNButton::none)
{
    setLookAndFeel (&laf);
    setWantsKeyboardFocus (true);

    // Every button ends through finish, so a click after Escape or Return has already closed the
    // dialog delivers nothing.
    cancelButton.onClick = [this] { finish (cancel); };
    primaryButton.onClick = [this] { finish (confirm); };
    cancelButton.addKeyListener (&keyForwarder);
    primaryButton.addKeyListener (&keyForwarder);

    addAndMakeVisible (cancelButton);
    addAndMakeVisible (primaryButton);
}

HVNDialog::~HVNDialog()
{
    // keyForwarder is declared after the buttons, so it is destroyed before them; removing it here
    // leaves no button pointing at it.
    cancelButton.removeKeyListener (&keyForwarder);
    primaryButton.removeKeyListener (&keyForwarder);

    if (alternateButton != nullptr)
        alternateButton->removeKeyListener (&keyForwarder);

    setLookAndFeel (nullptr);
}

void HVNDialog::setMessage (const String& newMessage, const String& newDetail)
{
    message = newMessage;
    detail = newDetail;
    repaint();
}

void HVNDialog::setAlternate (const String& text)
{
    // A second call replaces the earlier alternate button, whose listener is removed before the
    // unique_ptr destroys it.
    if (alternateButton != nullptr)
        alternateButton->removeKeyListener (&keyForwarder);

    alternateButton = std::make_unique<HVNButton> (text, HVNButton::secondary, HVNButton::none);
    alternateButton->onClick = [this] { finish (alternate); };
    alternateButton->addKeyListener (&keyForwarder);
    addAndMakeVisible (*alternateButton);
    resized();
}

Rectangle<int> HVNDialog::getCardBounds() const
{
    // Centres the card: an 800x600 dialog with a 420x240 card gives 190, 180, 420, 240.
    return { getWidth() / 2 - cardWidth / 2, getHeight() / 2 - cardHeight / 2, cardWidth, cardHeight };
}

Rectangle<int> HVNDialog::getContentArea() const
{
    const auto card = getCardBounds();
    // Leaves 24 px at each side, 64 px above for the heading and 74 px below for the button row,
    // which starts 62 px above the card's bottom; a 420x240 card gives a 372x102 area, and small
    // cards clamp to zero.
    return { card.getX() + 24, card.getY() + 64, jmax (cardWidth - 48, 0), jmax (cardHeight - 138, 0) };
}

void HVNDialog::resized()
{
    const auto card = getCardBounds();
    const auto right = card.getRight();
    const auto bottom = card.getBottom();

    primaryButton.setBounds (right - 150, bottom - 62, 132, 46);

    if (alternateButton != nullptr)
    {
        // With an alternate the row reads cancel (right-382 to right-266), alternate (right-266 to
        // right-150), primary (right-150 to right-18); without it cancel takes right-266 to
        // right-150.
        alternateButton->setBounds (right - 266, bottom - 62, 116, 46);
        cancelButton.setBounds (right - 260 - 122, bottom - 62, 116, 46);
    }
    else
    {
        cancelButton.setBounds (right - 144 - 122, bottom - 62, 116, 46);
    }
}

void HVNDialog::showOver (Component& anchor)
{
    Component* top = &anchor;
    Component* childOnPath = nullptr;

    while (auto* parent = top->getParentComponent())
    {
        childOnPath = top;
        top = parent;
    }

    // When the top is a desktop window the overlay goes into the window's direct child rather than
    // the window; an anchor with no parent hosts the dialog itself.
    auto* host = (top->isOnDesktop() && childOnPath != nullptr) ? childOnPath : top;

    host->addAndMakeVisible (this);
    setBounds (host->getLocalBounds());
    toFront (false);
    // Goes modal without taking focus, with no callback and without deleting the dialog on
    // dismissal, so the owner keeps ownership; the chosen button takes the focus next.
    enterModalState (false, nullptr, false);

    if (primaryIsDefault)
        primaryButton.grabKeyboardFocus();
    else
        cancelButton.grabKeyboardFocus();
}

void HVNDialog::finish (Choice choice)
{
    if (finished)
        return;

    finished = true;
    exitModalState ((int) choice);
    giveAwayKeyboardFocus();
    setVisible (false);

    // The SafePointer turns the delayed call into a no-op if the dialog has been deleted in the
    // meantime.
    MessageManager::callAsync (
        [safe = SafePointer<HVNDialog> (this), choice]
        {
            if (safe == nullptr)
                return;

            if (safe->onChoice != nullptr)
            {
                // Copied first so that a callback which deletes the dialog, and with it onChoice,
                // keeps running on a live copy.
                auto callback = safe->onChoice;
                callback (choice);
            }
            else if (safe->onResult != nullptr)
            {
                auto callback = safe->onResult;
                callback (choice == confirm);
            }
        });
}

bool HVNDialog::handleKey (const KeyPress& key)
{
    if (key == KeyPress::escapeKey)
    {
        finish (cancel);
        return true;
    }

    if (key == KeyPress::returnKey)
    {
        // Return confirms only when primaryIsDefault is set; otherwise it cancels, as Escape does.
        finish (primaryIsDefault ? confirm : cancel);
        return true;
    }

    return false;
}

bool HVNDialog::keyPressed (const KeyPress& key)
{
    return handleKey (key);
}

void HVNDialog::mouseUp (const MouseEvent& e)
{
    const auto position = e.getPosition();

    // Clicks on the dimmed backdrop are ignored.
    if (getCardBounds().contains (position) && contentMouseUp (position))
        repaint();
}

bool HVNDialog::contentMouseUp (Point<int>)
{
    return false;
}

void HVNDialog::paint (Graphics& g)
{
    using namespace HVNPalette;

    g.fillAll (Colours::black.withAlpha (0.55f));

    const auto card = getCardBounds();
    const auto cardF = card.toFloat();

    DropShadow (Colours::black.withAlpha (0.55f), 30, { 0, 12 }).drawForRectangle (g, card);

    g.setColour (panelRaised);
    g.fillRoundedRectangle (cardF, 12.0f);
    g.setColour (parchment);
    g.drawRoundedRectangle ({ cardF.getX() + 0.5f, cardF.getY() + 0.5f, jmax (cardF.getWidth() - 1.0f, 0.0f),
                              jmax (cardF.getHeight() - 1.0f, 0.0f) },
                            12.0f, 1.5f);

    lookAndFeel.drawSectionHeading (
        g, { card.getX() + 24, card.getY() + 24, jmax (cardWidth - 48, 0), jmin (jmax (cardHeight - 48, 0), 28) },
        title);

    paintContent (g, getContentArea());
}

void HVNDialog::paintContent (Graphics& g, Rectangle<int> area)
{
    AttributedString text;
    text.setJustification (Justification::topLeft);
    text.setWordWrap (AttributedString::byWord);

    const auto messageFont = lookAndFeel.makeFont (FontKind::body, false, 14.0f);
    text.append (message, messageFont, HVNPalette::textPrimary);

    if (detail.isNotEmpty())
    {
        text.append ("\n\n", messageFont, HVNPalette::textPrimary);
        text.append (detail, lookAndFeel.makeFont (FontKind::body, false, 12.0f), HVNPalette::textSecondary);
    }

    text.draw (g, area.toFloat());
}
