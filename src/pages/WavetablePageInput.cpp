// The wavetable page's grid and editor behaviour: view operations, mouse, keys, slot moves,
// and files or pool items dropped on the page.
#include "pages/WavetablePage.h"

#include "settings/Settings.h"

namespace
{
using namespace WavetableLayout;

constexpr float slotDragThreshold = 6.0f;
} // namespace

//==============================================================================
int64_t WavetablePage::selectedLength() const
{
    return std::max<int64_t> (1, (int64_t) model.selectedSlot().source.size());
}

void WavetablePage::refreshSummary()
{
    summary.update (model.selectedSlot().source);
}

void WavetablePage::repaintEditor()
{
    repaint (editorRepaintArea);
}

std::pair<float, float> WavetablePage::shownWindow() const
{
    if (draftWindow.has_value())
        return *draftWindow;

    const auto& s = model.selectedSlot();
    return { s.windowStart, s.windowEnd };
}

void WavetablePage::frameWindow()
{
    refreshSummary();
    const auto& s = model.selectedSlot();
    view.frame (s.windowStart, s.windowEnd, (int64_t) s.source.size());
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetablePage::showWholeSource()
{
    refreshSummary();
    view.showWhole();
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetablePage::zoomAbout (double anchor, double factor)
{
    refreshSummary();
    view.zoomAbout (anchor, factor, selectedLength());
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetablePage::panBy (double fraction)
{
    refreshSummary();
    view.panBy (fraction);
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetablePage::selectSlot (int bank, int wave)
{
    model.selectSlot (bank, wave); // frames the window and refreshes the oscillator through its callbacks
    repaint();
}

//==============================================================================
void WavetablePage::updateHover (juce::Point<float> position)
{
    const auto hit = hitTest (position);

    if (hit != hover)
    {
        const auto old = hover;
        hover = hit;
        slotGrid.setHover (hover);

        // Grid highlights concern the cells; tool and handle highlights the editor.
        auto repaintFor = [this] (const Hit& h)
        {
            if (h.zone == Zone::slotCell || h.zone == Zone::addWave || h.zone == Zone::takeOut)
                repaint (cellHitBounds (h.bank, h.wave).expanded (2));
            else if (h.zone == Zone::bankMinus || h.zone == Zone::bankPlus)
                repaint (638, 51, 84, 30);
            else if (h.zone >= Zone::findCycle && h.zone <= Zone::lockWindow)
                repaint (toolGroupArea.expanded (2));
        };

        repaintFor (old);
        repaintFor (hit);
    }

    applyCursor();
}

void WavetablePage::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.position);
}

void WavetablePage::mouseExit (const juce::MouseEvent&)
{
    hover = {};
    slotGrid.setHover (hover);
    cursor = juce::MouseCursor::NormalCursor;
    setMouseCursor (cursor);
    repaint();
}

void WavetablePage::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    pressHit = hitTest (p);
    pressPoint = p;
    pressMoved = false;
    dragMode = 0;
    draftWindow.reset();
    slotDrag = {};

    if (inOverview (p))
    {
        grabKeyboardFocus();
        dragMode = 4;
        refreshSummary();
        view.centreOn (EditorView::overviewFraction (p.x));
        view.recomputeGain (summary);
        repaintEditor();
        return;
    }

    if (inEditor (p))
    {
        grabKeyboardFocus();

        // The tool group acts on release.
        if (inToolGroup (p))
            return;

        const auto& s = model.selectedSlot();
        pressWindow = { s.windowStart, s.windowEnd };

        if (pressHit.zone == Zone::startHandle)
            dragMode = 1;
        else if (pressHit.zone == Zone::endHandle)
            dragMode = 2;
        else
        {
            dragMode = 3;
            pressView = view;
            pressAnchor = view.editorFraction (p.x);
        }

        return;
    }

    if (pressHit.zone == Zone::slotCell)
    {
        slotDrag.armed = true;
        slotDrag.source = { pressHit.bank, pressHit.wave };
        slotDrag.press = p;
        slotDrag.current = p;
    }
}

void WavetablePage::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.position;

    if (p.getDistanceFrom (pressPoint) >= 3.0f)
        pressMoved = true;

    const auto n = selectedLength();

    if (dragMode == 1 || dragMode == 2)
    {
        auto window = shownWindow();
        auto u = (float) view.editorFraction (p.x);

        if (importOptions.autoZeroCross)
        {
            const auto selected = model.getSelected();
            u = model.snapToZeroCrossing (selected.bank, selected.wave, u);
        }

        const auto minimum = (float) EditorView::minWindow (n);

        if (dragMode == 1)
            window.first = juce::jlimit (0.0f, juce::jmax (window.second - minimum, 0.0f), u);
        else
            window.second = juce::jlimit (juce::jmin (window.first + minimum, 1.0f), 1.0f, u);

        draftWindow = window;

        // The cycle is rebuilt on release; while dragging only the editor is redrawn.
        repaintEditor();
        return;
    }

    if (dragMode == 3)
    {
        view.dragFrom (pressView, pressAnchor, p.x - pressPoint.x, p.y - pressPoint.y, n);
        view.recomputeGain (summary);
        repaintEditor();
        return;
    }

    if (dragMode == 4)
    {
        view.centreOn (EditorView::overviewFraction (p.x));
        view.recomputeGain (summary);
        repaintEditor();
        return;
    }

    if (slotDrag.armed)
    {
        const auto oldGhost =
            juce::Rectangle<float> (slotDrag.current.x + 12.0f, slotDrag.current.y + 12.0f, 104.0f, 66.0f);
        slotDrag.current = p;

        if (!slotDrag.started && p.getDistanceFrom (slotDrag.press) >= slotDragThreshold)
        {
            slotDrag.started = true;
            applyCursor();
        }

        if (slotDrag.started)
        {
            const auto under = hitTest (p);
            Hit target;

            if ((under.zone == Zone::slotCell || under.zone == Zone::takeOut) &&
                SlotRef{ under.bank, under.wave } != slotDrag.source)
                target = { Zone::slotCell, under.bank, under.wave };

            if (target != slotDrag.target)
            {
                if (slotDrag.target.zone != Zone::none)
                    repaint (cellHitBounds (slotDrag.target.bank, slotDrag.target.wave).expanded (2));

                slotDrag.target = target;
                setDropTarget (target);
            }

            repaint (oldGhost.getSmallestIntegerContainer().expanded (2));
            repaint (juce::Rectangle<float> (p.x + 12.0f, p.y + 12.0f, 104.0f, 66.0f)
                         .getSmallestIntegerContainer()
                         .expanded (2));
        }
    }
}

void WavetablePage::releaseWindowDrag()
{
    const auto window = shownWindow();
    draftWindow.reset();

    // A handle pressed and let go where it was changes nothing: the slot stays as it is on the unit.
    if (window == pressWindow)
        return;

    // The model rebuilds the cycle and the morph; the page refreshes the oscillator and repaints
    // when it hears of the change.
    const juce::ScopedValueSetter<bool> committing (committingWindow, true);
    edits.setWindow (model.getSelected(), window.first, window.second, window.first != pressWindow.first);
}

void WavetablePage::mouseUp (const juce::MouseEvent& e)
{
    const auto mode = dragMode;
    dragMode = 0;

    if (mode == 1 || mode == 2)
    {
        releaseWindowDrag();
        return;
    }

    if (slotDrag.started)
    {
        const auto drag = slotDrag;
        slotDrag = {};
        setDropTarget ({});
        applyCursor();
        repaint();

        if (drag.target.zone != Zone::none)
            askMoveSlot (drag.source.bank, drag.source.wave, drag.target.bank, drag.target.wave);

        return;
    }

    slotDrag = {};

    // A pan or an overview drag is no click; elsewhere a small slip of the hand still is one.
    if ((mode == 3 && pressMoved) || mode == 4)
        return;

    const auto hit = hitTest (e.position);

    if (hit == pressHit || (mode == 3 && hit.zone == Zone::editor))
        clickZone (hit);
}

void WavetablePage::clickZone (const Hit& hit)
{
    switch (hit.zone)
    {
    case Zone::findCycle:
        if (!windowLocked)
        {
            edits.findCycle (model.getSelected());
            repaint();
        }
        break;
    case Zone::autoZeroCross:
        setAutoZeroCross (!importOptions.autoZeroCross);
        break;
    case Zone::lockWindow:
        setWindowLocked (!windowLocked);
        break;
    case Zone::bankMinus:
        edits.setBankCount (model.getBankCount() - 1);
        break;
    case Zone::bankPlus:
        edits.setBankCount (model.getBankCount() + 1);
        break;
    case Zone::slotCell:
        selectSlot (hit.bank, hit.wave);
        break;
    case Zone::addWave:
        edits.setWaveCount (hit.bank, model.getWaveCount (hit.bank) + 1);
        break;
    case Zone::takeOut:
        edits.setWaveCount (hit.bank, model.getWaveCount (hit.bank) - 1);
        break;
    default:
        break;
    }
}

void WavetablePage::setWindowLocked (bool locked)
{
    if (locked == windowLocked)
        return;

    edits.setSwitch (
        locked ? "Lock the window" : "Unlock the window",
        [safe = juce::Component::SafePointer<WavetablePage> (this)] (bool value)
        {
            if (auto* page = safe.getComponent())
            {
                page->windowLocked = value;
                page->repaint (editorRepaintArea);
            }
        },
        locked);
}

void WavetablePage::setAutoZeroCross (bool on)
{
    if (on == importOptions.autoZeroCross)
        return;

    edits.setSwitch (
        on ? "Turn auto zero cross on" : "Turn auto zero cross off",
        [safe = juce::Component::SafePointer<WavetablePage> (this)] (bool value)
        {
            if (auto* page = safe.getComponent())
            {
                page->importOptions.autoZeroCross = value;
                page->repaint (toolGroupArea.expanded (2));
            }
        },
        on);
}

void WavetablePage::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.position;

    if (inOverview (p))
        showWholeSource();
    else if (inEditor (p) && !inToolGroup (p))
        frameWindow();
}

void WavetablePage::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto p = e.position;
    const bool overEditor = inEditor (p);
    const bool overOverview = inOverview (p);

    if (!overEditor && !overOverview)
    {
        Component::mouseWheelMove (e, wheel);
        return;
    }

    auto dx = wheel.deltaX;
    auto dy = wheel.deltaY;

    if (e.mods.isShiftDown() && dx == 0.0f)
        std::swap (dx, dy);

    const auto anchor = overEditor ? view.editorFraction (p.x) : EditorView::overviewFraction (p.x);

    if (std::abs (dx) > std::abs (dy))
        panBy (-dx * 0.6);
    else if (dy != 0.0f)
        zoomAbout (anchor, std::pow (2.0, -2.0 * dy));
}

void WavetablePage::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    const auto p = e.position;
    const bool overEditor = inEditor (p);
    const bool overOverview = inOverview (p);

    if (scale > 0.0f && (overEditor || overOverview))
        zoomAbout (overEditor ? view.editorFraction (p.x) : EditorView::overviewFraction (p.x), 1.0 / scale);
}

bool WavetablePage::keyPressed (const juce::KeyPress& key)
{
    // Letters arrive upper or lower case depending on Shift; the commands compare them as letters.
    auto is = [&key] (const juce::KeyPress& command)
    {
        return juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) ==
                   juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) command.getKeyCode()) &&
               key.getModifiers().withoutMouseButtons() == command.getModifiers();
    };

    if (is (undoKey))
        undo();
    else if (is (redoKey) || is (redoAltKey))
        redo();
    else if (is (saveKey))
        saveSet();
    else if (is (saveAsKey))
        saveSetAs();
    else if (is (openKey))
        openSet();
    else
        return keyPressedInEditor (key);

    return true;
}

bool WavetablePage::keyPressedInEditor (const juce::KeyPress& key)
{
    const auto c = key.getTextCharacter();
    const auto centre = (view.start + view.end) / 2.0;

    if (c == '+' || c == '=')
        zoomAbout (centre, 0.5);
    else if (c == '-' || c == '_')
        zoomAbout (centre, 2.0);
    else if (c == '0')
        showWholeSource();
    else if (key.getKeyCode() == juce::KeyPress::leftKey)
        panBy (-0.25);
    else if (key.getKeyCode() == juce::KeyPress::rightKey)
        panBy (0.25);
    else
        return false;

    return true;
}

//==============================================================================
void WavetablePage::askMoveSlot (int fromBank, int fromWave, int toBank, int toWave)
{
    if (SlotRef{ fromBank, fromWave } == SlotRef{ toBank, toWave })
        return;

    const auto from = slotName (fromBank, fromWave);
    const auto to = slotName (toBank, toWave);

    moveDialog = std::make_unique<HVNDialog> (lookAndFeel, "MOVE SLOT", "SWAP", HVNButton::primary, 460, 230);
    moveDialog->setAlternate ("COPY");
    moveDialog->setMessage ("Swap " + from + " and " + to + ", or copy " + from + " onto " + to + "?",
                            "COPY replaces " + to + ". Changed slots reach the unit with the next upload.");

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = moveDialog.get();
    moveDialog->onChoice = [safe, dialog, fromBank, fromWave, toBank, toWave] (HVNDialog::Choice choice)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->moveDialog.get() != dialog)
            return;

        page->moveDialog.reset();

        if (choice != HVNDialog::cancel)
            page->moveSlot (fromBank, fromWave, toBank, toWave, choice == HVNDialog::confirm);
    };

    moveDialog->showOver (*this);
}

void WavetablePage::moveSlot (int fromBank, int fromWave, int toBank, int toWave, bool swap)
{
    // The model selects the target, frames it, refreshes the morph and reports (dropped while
    // a transfer runs).
    summary.invalidate();
    edits.moveSlot ({ fromBank, fromWave }, { toBank, toWave }, swap);
}

//==============================================================================
juce::File WavetablePage::poolItemFile (const juce::var& description)
{
    const auto text = description.toString();

    if (!description.isString() || !text.startsWith (FilePoolPanel::dragPrefix))
        return {};

    const auto path = text.substring (FilePoolPanel::dragPrefix.length());

    if (!juce::File::isAbsolutePath (path))
        return {};

    const juce::File file (path);
    return file.existsAsFile() ? file : juce::File();
}

bool WavetablePage::dialogOpen (bool forFiles) const
{
    auto open = [] (const HVNDialog* d) { return d != nullptr && !d->isFinished(); };
    return open (importDialog.get()) || open (moveDialog.get()) || open (frameDialog.get()) ||
           open (fillDialog.get()) || open (readAllDialog.get()) || (forFiles && open (openSetDialog.get()));
}

WavetablePage::Hit WavetablePage::dropTargetAt (juce::Point<float> position) const
{
    // The file pool panel, while it is shown, takes its own drops.
    if (filePool.isVisible() && filePool.getBounds().toFloat().contains (position))
        return {};

    if (inEditor (position))
        return { Zone::editor };

    const auto hit = hitTest (position);

    if (hit.zone == Zone::slotCell || hit.zone == Zone::addWave)
        return hit;

    if (hit.zone == Zone::takeOut)
        return { Zone::slotCell, hit.bank, hit.wave };

    return {};
}

void WavetablePage::setDropTarget (Hit target)
{
    if (target == dropTarget)
        return;

    auto repaintFor = [this] (const Hit& h)
    {
        if (h.zone == Zone::editor)
            repaint (editorArea.expanded (2));
        else if (h.zone != Zone::none)
            repaint (cellHitBounds (h.bank, h.wave).expanded (3));
    };

    repaintFor (dropTarget);
    dropTarget = target;
    slotGrid.setDropTarget (target);
    repaintFor (dropTarget);
}

bool WavetablePage::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (dialogOpen (true))
        return false;

    for (const auto& path : files)
    {
        const juce::File file (path);

        if (file.existsAsFile() && (file.hasFileExtension (wavetableSetExtension) || isAudioFile (file)))
            return true;
    }

    return false;
}

namespace
{
// The first wavetable set among dragged files, or none.
juce::File firstSetFile (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File file (path);

        if (file.hasFileExtension (wavetableSetExtension) && file.existsAsFile())
            return file;
    }

    return {};
}
} // namespace

void WavetablePage::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    fileDragMove (files, x, y);
}

void WavetablePage::fileDragMove (const juce::StringArray& files, int x, int y)
{
    setDropTarget (firstSetFile (files) != juce::File() ? Hit{} : dropTargetAt ({ (float) x, (float) y }));
}

void WavetablePage::fileDragExit (const juce::StringArray&)
{
    setDropTarget ({});
}

void WavetablePage::filesDropped (const juce::StringArray& files, int x, int y)
{
    setDropTarget ({});

    // A set among the files wins: it replaces everything, so audio files beside it are left alone.
    if (const auto set = firstSetFile (files); set != juce::File())
    {
        setLastFolder ("wavetable-set", set);
        confirmOpenSet (set);
        return;
    }

    juce::Array<juce::File> audioFiles;

    for (const auto& path : files)
        if (const juce::File file (path); isAudioFile (file))
            audioFiles.add (file);

    if (audioFiles.isEmpty())
        return;

    const auto target = dropTargetAt ({ (float) x, (float) y });

    if (audioFiles.size() == 1)
    {
        dropFileOnZone (target.zone, target.bank, target.wave, audioFiles.getFirst());
        return;
    }

    // Several files fill the slots from the one dropped on (or the selected one) onwards.
    if (target.zone == Zone::addWave)
        edits.setWaveCount (target.bank, target.wave + 1);

    if ((target.zone == Zone::slotCell || target.zone == Zone::addWave) &&
        model.getSelected() != SlotRef{ target.bank, target.wave })
        selectSlot (target.bank, target.wave);

    setLastFolder ("audio", audioFiles.getFirst());
    fillSlotsFromFiles (audioFiles);
}

bool WavetablePage::isInterestedInDragSource (const SourceDetails& details)
{
    return !dialogOpen (false) && poolItemFile (details.description) != juce::File();
}

void WavetablePage::itemDragEnter (const SourceDetails& details)
{
    itemDragMove (details);
}

void WavetablePage::itemDragMove (const SourceDetails& details)
{
    setDropTarget (dropTargetAt (details.localPosition.toFloat()));
}

void WavetablePage::itemDragExit (const SourceDetails&)
{
    setDropTarget ({});
}

void WavetablePage::itemDropped (const SourceDetails& details)
{
    const auto target = dropTargetAt (details.localPosition.toFloat());
    const auto file = poolItemFile (details.description);
    setDropTarget ({});

    // The drag is still finishing here, and the framework keeps the dragged item's image up until
    // it has: the import and its dialog wait for that, so the image never stays above the dialog.
    pendingDrop = PendingDrop{ target, file };

    if (!isDragAndDropActive())
        runPendingDrop();
}

void WavetablePage::dragOperationEnded (const SourceDetails&)
{
    runPendingDrop();
}

void WavetablePage::runPendingDrop()
{
    if (!pendingDrop.has_value())
        return;

    const auto drop = *pendingDrop;
    pendingDrop.reset();

    juce::Component::SafePointer<WavetablePage> safe (this);
    juce::MessageManager::callAsync (
        [safe, drop]
        {
            if (auto* page = safe.getComponent())
                page->dropFileOnZone (drop.target.zone, drop.target.bank, drop.target.wave, drop.file);
        });
}

void WavetablePage::dropFileOnZone (int zone, int bank, int wave, const juce::File& file)
{
    if (zone == Zone::none || file == juce::File())
        return;

    if (zone == Zone::addWave)
        edits.setWaveCount (bank, wave + 1);

    if ((zone == Zone::slotCell || zone == Zone::addWave) && model.getSelected() != SlotRef{ bank, wave })
        selectSlot (bank, wave);

    setLastFolder ("audio", file);
    showImportOptions (file);
}
