/*
 * Builds processors both directly and through the plug-in factory, then checks their buses, MIDI
 * flag, shared update check, render clones, voice tables, export snapshots and drag-out MIDI file.
 * The anonymous helpers prepare each case: one imitates a plug-in wrapper, two work in plain
 * parameter units, and one assembles bus layouts. The wrapper type is state shared beyond any
 * single processor, so it has to be put back before another processor is constructed directly.
 */
#include "processor/KitValues.h"
#include "processor/UpdateChecker.h"
#include "processor/VornProcessor.h"
#include "tests/TestDeliverable.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// What a wrapper does: announce the type, then call the factory.
std::unique_ptr<VornProcessor> makeByWrapper (juce::AudioProcessor::WrapperType type)
{
    // Both markers must be set before the factory runs, because the AudioProcessor constructor
    // takes its wrapperType from the announced value and keeps it.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    // The caller owns what the factory returns. If it were not a VornProcessor the cast would give
    // null, which the bus test asserts against.
    std::unique_ptr<VornProcessor> p (dynamic_cast<VornProcessor*> (createPluginFilter()));
    // Without this reset, a processor constructed directly afterwards would report the last
    // wrapper's type instead of Undefined.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return p;
}

// Takes the value in the parameter's own units and normalises it, since setValueNotifyingHost
// expects 0 to 1. The id must exist, as the lookup result is used unchecked.
void setParam (juce::AudioProcessor& p, const char* id, float value)
{
    auto* param = findRangedParameter (p, id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float getParam (juce::AudioProcessor& p, const char* id)
{
    return parameterValue (*findRangedParameter (p, id));
}

// The main set becomes output 0 and the auxiliary sets follow it, so 16 auxiliaries make 17
// outputs. Inputs stay empty until a test adds one.
juce::AudioProcessor::BusesLayout layoutWith (juce::AudioChannelSet main, int auxCount, juce::AudioChannelSet aux)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (main);
    for (int i = 0; i < auxCount; ++i)
        layout.outputBuses.add (aux);
    return layout;
}
} // namespace

TEST (Processor, BusesDependOnWhatMadeIt)
{
    // Expected results for each way of making a processor: 17 outputs are the main one plus one
    // for each of 16 voices, while the standalone wrapper gets the main output alone.
    struct Case
    {
        juce::AudioProcessor::WrapperType type;
        int buses;
        bool midiOut;
    };
    const Case cases[] = { { juce::AudioProcessor::wrapperType_Undefined, 17, true },
                           { juce::AudioProcessor::wrapperType_VST3, 17, true },
                           { juce::AudioProcessor::wrapperType_Standalone, 1, false } };
    for (const auto& c : cases)
    {
        // Undefined stands for direct construction, without any announcement.
        auto p = c.type == juce::AudioProcessor::wrapperType_Undefined ? std::make_unique<VornProcessor>() : makeByWrapper (c.type);
        ASSERT_NE (nullptr, p);
        EXPECT_EQ (c.type, p->wrapperType);
        // Asserted rather than expected, because the lines below index buses up to this count.
        ASSERT_EQ (c.buses, p->getBusCount (false)) << c.type;
        EXPECT_EQ (0, p->getBusCount (true));
        EXPECT_EQ (juce::String ("Main"), p->getBus (false, 0)->getName());
        EXPECT_TRUE (p->getBus (false, 0)->isEnabled());
        for (int b = 1; b < c.buses; ++b)
            EXPECT_FALSE (p->getBus (false, b)->isEnabled()) << b;
        if (c.buses == 17)
        {
            // Bus b carries voice b - 1, so the first voice is on bus 1 and the sixteenth on bus
            // 16.
            EXPECT_EQ (juce::String ("BD"), p->getBus (false, 1)->getName());
            EXPECT_EQ (juce::String ("CY"), p->getBus (false, 16)->getName());
        }
        EXPECT_EQ (c.midiOut, p->producesMidi()) << c.type;
        EXPECT_EQ (c.buses > 1, p->multiOutCapable);
    }
}

TEST (Processor, InTheStandaloneDeliverableNothingProducesMidi)
{
    // The flag is raised only around the constructor. The check after it is lowered therefore also
    // requires that the MIDI answer was settled during construction. The bus count stays 17,
    // unlike with the standalone wrapper type.
    testRunsAsStandalone = true;
    VornProcessor clone;
    testRunsAsStandalone = false;
    EXPECT_FALSE (clone.producesMidi());
    EXPECT_EQ (17, clone.getBusCount (false));
}

TEST (Processor, AcceptsOnlyTheLayoutsItCanPlay)
{
    VornProcessor p;
    const auto stereo = juce::AudioChannelSet::stereo(), mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();
    // The main output may be stereo or mono, and an auxiliary may be off or stereo. Fewer
    // auxiliaries than 16 are accepted too, down to none.
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutWith (stereo, 16, off)));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutWith (mono, 16, off)));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutWith (stereo, 16, stereo)));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutWith (stereo, 0, off)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1(), 16, off)));
    // Seventeen auxiliaries would make 18 outputs, one more than there are voices to fill them.
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutWith (stereo, 17, off)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutWith (stereo, 16, mono)));
    // An empty layout has no main output, so it is refused.
    EXPECT_FALSE (p.isBusesLayoutSupported (juce::AudioProcessor::BusesLayout()));

    auto withInput = layoutWith (stereo, 16, off);
    withInput.inputBuses.add (stereo);
    EXPECT_FALSE (p.isBusesLayoutSupported (withInput));
    // A disabled input bus counts as no input, so the layout that was just refused becomes
    // acceptable.
    withInput.inputBuses.getReference (0) = off;
    EXPECT_TRUE (p.isBusesLayoutSupported (withInput));
}

TEST (Processor, BusCountChangesFollowTheOutputNames)
{
    VornProcessor full;
    // With all 17 outputs present there is no name left for another one.
    EXPECT_FALSE (full.canAddBus (false));
    EXPECT_FALSE (full.canAddBus (true));
    EXPECT_TRUE (full.canRemoveBus (false));
    EXPECT_FALSE (full.canRemoveBus (true));

    // Remove down to the main output, then add the first per-voice output back.
    while (full.getBusCount (false) > 1)
        ASSERT_TRUE (full.removeBus (false));
    EXPECT_FALSE (full.canRemoveBus (false));
    ASSERT_TRUE (full.addBus (false));
    // The bus is looked up only after addBus. It comes back enabled by default, whereas the voice
    // outputs of a newly made processor start disabled.
    auto* added = full.getBus (false, 1);
    EXPECT_EQ (juce::String ("BD"), added->getName());
    EXPECT_EQ (juce::AudioChannelSet::stereo(), added->getDefaultLayout());
    EXPECT_TRUE (added->isEnabledByDefault());

    auto standalone = makeByWrapper (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_FALSE (standalone->canAddBus (false));
    EXPECT_FALSE (standalone->canRemoveBus (false));
}

TEST (Processor, WrapperMadeProcessorsShareOneUpdateCheck)
{
    VornProcessor direct;
    // A processor that no wrapper made starts no update check.
    EXPECT_EQ (nullptr, direct.updateChecker);

    auto first = makeByWrapper (juce::AudioProcessor::wrapperType_VST3);
    auto second = makeByWrapper (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_NE (nullptr, first->updateChecker);
    EXPECT_EQ (first->updateChecker, second->updateChecker);

    // A weak pointer observes the checker without keeping it alive, so its expiry shows exactly
    // when the last processor let go.
    std::weak_ptr<kestrune::Kq10> checker = first->updateChecker;
    first.reset();
    EXPECT_FALSE (checker.expired());
    second.reset();
    EXPECT_TRUE (checker.expired()); // the last processor stopped it

    // Once the shared checker has expired, the next wrapper-made processor must get a new one
    // rather than null.
    auto later = makeByWrapper (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_NE (nullptr, later->updateChecker);
}

TEST (Processor, RenderCloneCopiesTheStateButNotTheSound)
{
    auto original = makeByWrapper (juce::AudioProcessor::wrapperType_VST3);
    setParam (*original, "bd_tune", 20.0f);
    setParam (*original, "mute_sd", 1.0f);
    setParam (*original, "fill_every", 2.0f);
    LaneEdit edit;
    edit.lane = 0;
    // Bits 0, 4, 8 and 12: one hit every four steps.
    edit.steps = 0x1111;
    original->sequencer.setLane (edit);
    // Comes after the parameter changes, so the kit is recorded with the changed values.
    original->kitState.setCurrentKit (KitSource::user, "Mine", currentKitValues (*original), false);
    original->uiScale.store (1.5f);
    original->midiOutEnabled.store (true);

    // Let the original ring, so that a clone carrying sound would show it.
    original->prepareToPlay (44100.0, 512);
    // 34 channels hold 17 stereo outputs.
    juce::AudioBuffer<float> buffer (34, 512);
    juce::MidiBuffer midi;
    // Note 36 plays voice 0, the bass drum, under the default note map.
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    original->processBlock (buffer, midi);

    // The argument is the render tempo, which must show up as the clone's pattern tempo below.
    auto clone = original->cloneForRender (97.0);
    auto* vorn = dynamic_cast<VornProcessor*> (clone.get());
    ASSERT_NE (nullptr, vorn);
    EXPECT_EQ (nullptr, vorn->updateChecker);
    EXPECT_EQ (17, vorn->getBusCount (false));
    EXPECT_EQ (20.0f, getParam (*vorn, "bd_tune"));
    EXPECT_EQ (1.0f, getParam (*vorn, "mute_sd"));
    EXPECT_EQ (2.0f, getParam (*vorn, "fill_every"));
    EXPECT_EQ (1.5f, vorn->uiScale.load());
    EXPECT_TRUE (vorn->midiOutEnabled.load());
    EXPECT_EQ (KitSource::user, vorn->kitState.getKitSource());
    EXPECT_EQ (juce::String ("Mine"), vorn->kitState.getKitDisplayName());

    const auto pattern = vorn->sequencer.getEditPattern();
    EXPECT_EQ (0x1111u, pattern.steps[0]);
    EXPECT_EQ (97.0, pattern.bpm);
    // The original was never started, so the playing flag comes from cloneForRender and not from
    // copied transport state.
    EXPECT_TRUE (pattern.playing);
    EXPECT_TRUE (pattern.enabled);

    // With every lane empty but the bass drum's, a silent first block shows no carried tail.
    LaneEdit none;
    none.lane = 0;
    // The clone is playing, so a hit left in this lane would sound in the block and be mistaken
    // for a carried tail.
    vorn->sequencer.setLane (none);
    vorn->prepareToPlay (44100.0, 512);
    juce::MidiBuffer empty;
    vorn->processBlock (buffer, empty);
    // The buffer still held the original's output, so silence also shows that the clone overwrote
    // it.
    EXPECT_EQ (0.0f, buffer.getMagnitude (0, 0, 512));

    original->stopCloneSequencer (*vorn);
    EXPECT_FALSE (vorn->sequencer.getEditPattern().playing);
}

TEST (Processor, AnswersTheFileExchangeAboutVoices)
{
    VornProcessor p;
    EXPECT_EQ (16, p.getNumVoices());
    EXPECT_EQ (juce::String ("oh"), p.getVoiceId (14));
    EXPECT_EQ (juce::String ("Open Hat"), p.getVoiceName (14));
    EXPECT_EQ ((juce::StringArray { "oh_tune", "oh_decay", "oh_drive", "oh_dist_type", "oh_level", "oh_rev", "oh_dly", "oh_pan" }),
               p.getVoiceParameterIds (14));
    // Indexes just past either end give empty answers instead of failing.
    EXPECT_EQ (juce::String(), p.getVoiceId (16));
    EXPECT_EQ (juce::String(), p.getVoiceName (-1));
    EXPECT_TRUE (p.getVoiceParameterIds (16).isEmpty());
    EXPECT_EQ (148, p.getKitParameterIds().size());

    EXPECT_FALSE (p.isGmNoteMap());
    setParam (p, "note_map", 1.0f);
    EXPECT_TRUE (p.isGmNoteMap());
    // With the second argument true the two lookups are inverses: voice 9 gives note 40, and note
    // 40 gives voice 9.
    EXPECT_EQ (40, p.voiceToNote (9, true));
    EXPECT_EQ (9, p.noteToVoice (40, true));
    EXPECT_FALSE (p.isHostTempoKnown());

    EXPECT_EQ (20.0, p.getTailLengthSeconds());
    EXPECT_EQ (juce::String ("Default"), p.getProgramName (3));
    EXPECT_EQ (1, p.getNumPrograms());
}

TEST (Processor, ExportSnapshotMarksAccentsAndKeepsTheTempoInRange)
{
    VornProcessor p;
    LaneEdit edit;
    edit.lane = 2;
    // Steps 0 and 4 are set and only step 4 is accented, so the export must give 1 for step 0, 2
    // for step 4 and 0 for a rest such as step 5.
    edit.steps = 0x11;
    edit.accents = 0x10;
    edit.length = 12;
    edit.rate = 4;
    p.sequencer.setLane (edit);
    p.sequencer.setBpm (133.0);

    auto snapshot = p.snapshotPatternForExport();
    ASSERT_EQ (16u, snapshot.lanes.size());
    const auto& lane = snapshot.lanes[2];
    // The export carries all 64 steps whatever the lane's length, which is reported separately as
    // 12.
    ASSERT_EQ (64u, lane.steps.size());
    EXPECT_EQ (1, lane.steps[0]);
    EXPECT_EQ (2, lane.steps[4]);
    EXPECT_EQ (0, lane.steps[5]);
    EXPECT_EQ (12, lane.length);
    // Rate 4 makes a step a sixth of a beat and takes no swing, while lane 0 at the default rate
    // does.
    EXPECT_DOUBLE_EQ (1.0 / 6.0, lane.stepBeats);
    EXPECT_FALSE (lane.swung);
    EXPECT_TRUE (snapshot.lanes[0].swung);
    EXPECT_EQ (133.0, snapshot.bpm);
    EXPECT_EQ (64, snapshot.maxSteps);

    // A host tempo outside the pattern's range is clamped, as a render clone's would be.
    struct Case
    {
        double host, expected;
    };
    for (const auto& c : { Case { 90.0, 90.0 }, Case { 10.0, 30.0 }, Case { 999.0, 300.0 } })
    {
        // With host sync on, the host's tempo replaces the pattern's 133, limited to 30 to 300.
        p.sequencer.hostSynced.store (true);
        p.hostBpm.store (c.host);
        EXPECT_EQ (c.expected, p.snapshotPatternForExport().bpm) << c.host;
    }
}

TEST (Processor, DragOutFileLivesInItsOwnFolderUntilTheProcessorGoes)
{
    // Declared outside the inner scope so that it can still be checked after the processor is
    // destroyed.
    juce::File folder;
    {
        VornProcessor p;
        LaneEdit edit;
        edit.lane = 1;
        edit.steps = 1;
        p.sequencer.setLane (edit);

        const auto first = p.writePatternMidiFile();
        ASSERT_TRUE (first.existsAsFile());
        EXPECT_EQ (juce::String ("Vorn pattern.mid"), first.getFileName());
        folder = first.getParentDirectory();
        EXPECT_TRUE (folder.getFileName().startsWith ("Kestrune Vorn "));
        EXPECT_EQ (folder, p.dragMidiFolder);

        // Returns the first note-on it meets in any track, or -1 if the file holds none. Only lane
        // 1 has a step, so that note is the lane's.
        auto noteOfLaneOne = [] (const juce::File& f) {
            juce::FileInputStream in (f);
            juce::MidiFile midi;
            midi.readFrom (in);
            for (int t = 0; t < midi.getNumTracks(); ++t)
                for (const auto* e : *midi.getTrack (t))
                    if (e->message.isNoteOn())
                        return e->message.getNoteNumber();
            return -1;
        };
        EXPECT_EQ (37, noteOfLaneOne (first));

        // Switching the note map moves voice 1 from note 37 to 38, which proves the second call
        // rewrote the contents.
        setParam (p, "note_map", 1.0f);
        const auto second = p.writePatternMidiFile();
        EXPECT_EQ (first, second); // the same file, overwritten
        EXPECT_EQ (38, noteOfLaneOne (second));
        EXPECT_EQ (1, folder.getNumberOfChildFiles (juce::File::findFiles));
    }
    // Destroying the processor must remove the folder as well as the file in it.
    EXPECT_FALSE (folder.exists());
}
