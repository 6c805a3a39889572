// ctest-labels: concurrency
#include "core/Autopilot.h"

#include "PilotStateFakes.h"
#include "config/ConfigManagerImplementation.h"
#include "core/ConfigNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Field identifiers that the Engaged and Mode helpers put in expected items, and that the replay
// at the end of the concurrency test uses to tell published items apart.
constexpr int cEngageField = 0x1A14;
constexpr int cModeField = 0x1A50;

using Item = PublishedValue;
// Expected engage and mode items with value v. Tests compare published items against these, and
// check sender and link separately where they matter, as the construction test does.
Item Engaged(int v) { return {0, eLinkGeneral, cEngageField, v, false}; }
Item Mode(int v) { return {0, eLinkGeneral, cModeField, v, false}; }

// Records its callbacks with the state it saw at the time.
class RecordingObserver : public IPilotStateObserver {
public:
    // The one-argument base constructor registers the observer at once: the Observers tests expect
    // callbacks without any further RegisterPilotStateObserver.
    explicit RecordingObserver(Autopilot* autopilot) : IPilotStateObserver(autopilot) {}
    // Unregistering here keeps the autopilot from calling into a destroyed observer; the test that
    // resets an observer and then disengages relies on it.
    ~RecordingObserver() override { UnregisterPilotStateObserver(); }

    // Each entry records the engaged state read inside the callback, so the vector shows both the
    // order of notifications and the state each one saw, e.g. engage:0 after a disengage.
    void PilotEngageCallback() override
    {
        calls.push_back(std::string("engage:") + (PilotEngaged() ? "1" : "0"));
    }
    void PilotModeChangeCallback() override { calls.push_back("mode:" + std::to_string(PilotMode())); }

    using IPilotStateObserver::RegisterPilotStateObserver;
    using IPilotStateObserver::UnregisterPilotStateObserver;
    // Entries such as engage:0, engage:1 or mode:N, appended in callback order. Tests either
    // create the observer after setup or clear this, so only the action under test shows.
    std::vector<std::string> calls;

protected:
    // Constructs without registering, for DeferredObserver. The autopilot pointer is still given,
    // so state can be read before registering.
    RecordingObserver(Autopilot* autopilot, DeferRegistration defer) : IPilotStateObserver(autopilot, defer) {}
};

// Registers itself only when told, as a class does at the end of its most-derived constructor.
class DeferredObserver : public RecordingObserver {
public:
    explicit DeferredObserver(Autopilot* autopilot) : RecordingObserver(autopilot, DeferRegistration{}) {}
};

class AutopilotTest : public ::testing::Test {
protected:
    // Construction already publishes the stored mode, so tests call bus.Clear() after Make before
    // checking what an action publishes.
    std::unique_ptr<Autopilot> Make()
    {
        auto autopilot = std::make_unique<Autopilot>(&config, &bus);
        return autopilot;
    }
    FakeConfigManager config;
    RecordingBus bus;
};

TEST_F(AutopilotTest, Construction_AppliesOnlyStoredSteeringModes)
{
    // Only a stored 1, 2 or 3 is applied. An empty or unparsable value, anything out of range, and
    // the negative modes -1 and -2 all start in mode 0, and the pilot always starts disengaged.
    struct Case {
        const char* stored;
        int expectedMode;
    } cases[] = {{"", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"-1", 0}, {"-2", 0}, {"4", 0}, {"abc", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        FakeConfigManager store;
        RecordingBus publish;
        // The value must be stored before the Autopilot is built, because the constructor is where
        // it is read.
        store.Set(Section::cAutopilot, Key::cPilotMode, c.stored);
        Autopilot autopilot(&store, &publish);
        RecordingObserver observer(&autopilot);
        EXPECT_EQ(observer.PilotMode(), c.expectedMode);
        EXPECT_FALSE(observer.PilotEngaged());
        // The first load always publishes the mode, from the pilot itself on the pilot link.
        const auto items = PublishedValues(publish);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0], Mode(c.expectedMode));
        EXPECT_EQ(items[0].sender, 0x1F00);
        EXPECT_EQ(items[0].link, eLinkPilot);
        EXPECT_FALSE(items[0].ages);
    }
}

// Engage returns true only when the engaged state actually changes, and publishes only then: two
// requests in a row give one item.
TEST_F(AutopilotTest, EngageTwice_SecondDoesNothing)
{
    auto autopilot = Make();
    bus.Clear();
    EXPECT_TRUE(autopilot->Engage(true));
    EXPECT_FALSE(autopilot->Engage(true));
    EXPECT_THAT(PublishedValues(bus), ::testing::ElementsAre(Engaged(1)));
    EXPECT_TRUE(autopilot->Engage(false));
    EXPECT_FALSE(autopilot->Engage(false));
    EXPECT_THAT(PublishedValues(bus), ::testing::ElementsAre(Engaged(1), Engaged(0)));
}

TEST_F(AutopilotTest, ChangeMode_LogsStoresCallsAndPublishes)
{
    auto autopilot = Make();
    RecordingObserver observer(autopilot.get());
    bus.Clear();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(autopilot->ChangeMode(ePilotModeApparentWind));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, ::testing::HasSubstr("Pilot mode changed to Apparent Wind"));
    EXPECT_THAT(PublishedValues(bus), ::testing::ElementsAre(Mode(3)));
    EXPECT_THAT(observer.calls, ::testing::ElementsAre("mode:3"));
    // Only the last write is checked. Its value is the mode's number as text, 3 for Apparent Wind,
    // under the autopilot section with no area.
    const auto writes = config.Writes(Key::cPilotMode);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().section, Section::cAutopilot);
    EXPECT_EQ(writes.back().value, "3");
    EXPECT_EQ(writes.back().area, eConfigNone);
}

TEST_F(AutopilotTest, ChangeMode_RefusesSameAndOutOfRangeModes)
{
    auto autopilot = Make();
    RecordingObserver observer(autopilot.get());
    autopilot->Engage(true);
    bus.Clear();
    const size_t writesBefore = config.Writes(Key::cPilotMode).size();
    observer.calls.clear();
    // 0 is refused because it is already the mode (the empty store starts the pilot in 0); 4, -3
    // and 100 are out of range. None of them publish, call observers, write config or disengage.
    for (int mode : {0, 4, -3, 100}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(autopilot->ChangeMode(static_cast<ePilotMode>(mode)));
    }
    EXPECT_TRUE(PublishedValues(bus).empty());
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_EQ(config.Writes(Key::cPilotMode).size(), writesBefore);
    EXPECT_TRUE(observer.PilotEngaged());
}

TEST_F(AutopilotTest, Sequences_PublishInOrder)
{
    struct Case {
        const char* name;
        int startMode;
        bool startEngaged;
        std::function<bool(Autopilot&)> action;
        std::vector<Item> published;
        std::vector<std::string> calls;
        int endMode;
    } cases[] = {
        {"disengage in power steer", 2, true, [](Autopilot& a) { return a.Engage(false); },
         {Mode(0), Engaged(0)}, {"mode:0", "engage:0"}, 0},
        {"disengage in compass", 0, true, [](Autopilot& a) { return a.Engage(false); },
         {Engaged(0)}, {"engage:0"}, 0},
        {"engage keeps mode", 2, false, [](Autopilot& a) { return a.Engage(true); },
         {Engaged(1)}, {"engage:1"}, 2},
        {"mode change while engaged", 0, true, [](Autopilot& a) { return a.ChangeMode(ePilotModeTrueWind); },
         {Engaged(0), Mode(1)}, {"engage:0", "mode:1"}, 1},
        {"mode change while engaged in power steer", 2, true,
         [](Autopilot& a) { return a.ChangeMode(ePilotModeApparentWind); },
         {Mode(0), Engaged(0), Mode(3)}, {"mode:0", "engage:0", "mode:3"}, 3},
        {"sea trial from compass", 0, false, [](Autopilot& a) { return a.ChangeMode(ePilotModeSeaTrial); },
         {Mode(-1)}, {"mode:-1"}, -1},
    };
    // Each case sets its start through the public calls, then attaches the observer and clears the
    // bus so only the action is recorded. Leaving engagement in Power Steer (2) first publishes
    // Compass, then the disengage. A mode change while engaged disengages first, and both together
    // give Mode(0), Engaged(0), Mode(3).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConfigManager store;
        RecordingBus publish;
        Autopilot autopilot(&store, &publish);
        // For a start mode of 0 this call is refused, since 0 is already the mode; the setup
        // ignores the result.
        autopilot.ChangeMode(static_cast<ePilotMode>(c.startMode));
        if (c.startEngaged) {
            autopilot.Engage(true);
        }
        RecordingObserver observer(&autopilot);
        publish.Clear();
        EXPECT_TRUE(c.action(autopilot));
        EXPECT_EQ(PublishedValues(publish), c.published);
        EXPECT_EQ(observer.calls, c.calls);
        EXPECT_EQ(observer.PilotMode(), c.endMode);
    }
}

TEST_F(AutopilotTest, ConfigNotice_ReloadsOnlyForAutopilotOrAllAreas)
{
    struct Case {
        int sender;
        int area;
        bool reloads;
    } cases[] = {{151, 22, true}, {151, 31, true}, {151, 2, false}, {151, 0, false}, {31, 22, false}};
    // Only the sender and area pairs marked reloads make the autopilot reread its stored mode
    // after the notice. The others leave mode 0 and the pilot engaged.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sender << "/" << c.area);
        FakeConfigManager store;
        RecordingBus publish;
        Autopilot autopilot(&store, &publish);
        RecordingObserver observer(&autopilot);
        autopilot.Engage(true);
        // The stored mode changes after engaging, so a reload is the only way mode 1 can appear.
        store.Set(Section::cAutopilot, Key::cPilotMode, "1");
        publish.DeliverConfigNotice(c.area, static_cast<eSenderId>(c.sender));
        EXPECT_EQ(observer.PilotMode(), c.reloads ? 1 : 0);
        // A reload that changes the mode disengages first.
        EXPECT_EQ(observer.PilotEngaged(), !c.reloads);
    }
}

TEST_F(AutopilotTest, Observers_RegisteredOnceAndNotCalledAfterLeaving)
{
    auto autopilot = Make();
    RecordingObserver kept(autopilot.get());
    // Registering an observer that is already registered must not add it twice: kept sees engage:1
    // once.
    kept.RegisterPilotStateObserver();
    auto leaving = std::make_unique<RecordingObserver>(autopilot.get());
    // Unregistered right after construction, so it receives nothing from the engage below.
    leaving->UnregisterPilotStateObserver();
    autopilot->Engage(true);
    EXPECT_THAT(kept.calls, ::testing::ElementsAre("engage:1"));
    EXPECT_TRUE(leaving->calls.empty());
    leaving.reset();
    // A destroyed observer is gone from the set (ASan would catch a call).
    EXPECT_TRUE(autopilot->Engage(false));
    EXPECT_THAT(kept.calls, ::testing::ElementsAre("engage:1", "engage:0"));
}

TEST_F(AutopilotTest, Observers_DeferredFormIsCalledOnlyAfterItRegisters)
{
    auto autopilot = Make();
    // The deferred form receives no callbacks until it registers, yet reads the current state just
    // as a registered one does.
    DeferredObserver observer(autopilot.get());
    autopilot->Engage(true);
    EXPECT_TRUE(observer.calls.empty());
    // The state can be read before registering.
    EXPECT_TRUE(observer.PilotEngaged());
    observer.RegisterPilotStateObserver();
    autopilot->Engage(false);
    EXPECT_THAT(observer.calls, ::testing::ElementsAre("engage:0"));
}

// Disengages from inside its engage callback, as the alarm handler does on a
// severe alarm, and optionally leaves from inside its callback.
class ReentrantObserver : public IPilotStateObserver {
public:
    ReentrantObserver(Autopilot* autopilot, bool leaveInCallback)
        : IPilotStateObserver(autopilot), m_autopilotToCall(autopilot), m_leave(leaveInCallback)
    {
    }
    ~ReentrantObserver() override { UnregisterPilotStateObserver(); }
    // Runs inside the autopilot's notification and may unregister itself and call Engage(false)
    // from there. The autopilot has to accept both without hanging or losing the other observer's
    // callback.
    void PilotEngageCallback() override
    {
        ++calls;
        if (m_leave) {
            UnregisterPilotStateObserver();
        }
        if (PilotEngaged()) {
            m_autopilotToCall->Engage(false);
        }
    }
    int calls = 0;

private:
    Autopilot* m_autopilotToCall;
    bool m_leave;
};

TEST_F(AutopilotTest, Reentrant_DisengageFromCallbackLeavesMatchingState)
{
    for (bool leave : {false, true}) {
        SCOPED_TRACE(leave);
        FakeConfigManager store;
        RecordingBus publish;
        Autopilot autopilot(&store, &publish);
        ReentrantObserver disengager(&autopilot, leave);
        RecordingObserver other(&autopilot);
        publish.Clear();
        // Engage(true) still reports the change it made, but the disengager undoes it within its
        // callback, so the other observer ends up seeing disengaged.
        EXPECT_TRUE(autopilot.Engage(true));
        EXPECT_FALSE(other.PilotEngaged());
        // The newest published state is the real one.
        EXPECT_EQ(LastValue(publish, cEngageField), 0);
        EXPECT_EQ(PublishedValues(publish).front(), Engaged(0));
        // Without leaving, the disengager is called twice: once for the engage and again for its
        // own disengage. Having unregistered in the first call, it gets only that one.
        EXPECT_EQ(disengager.calls, leave ? 1 : 2);
        // A second engage sticks only when the disengager has left; otherwise it is undone again.
        autopilot.Engage(true);
        EXPECT_EQ(other.PilotEngaged(), leave);
    }
}

TEST(AutopilotRestart, StoredModeSurvivesRestartOverSameStore)
{
    // Sea Trial is stored as -1, but like any negative mode it is not applied on load, so the
    // restarted pilot comes up in 0. The engaged state is never restored.
    const std::pair<ePilotMode, int> cases[] = {
        {ePilotModeTrueWind, 1}, {ePilotModeApparentWind, 3}, {ePilotModeSeaTrial, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        RecordingBus publish;
        {
            ConfigManagerImplementation store(&publish);
            Autopilot first(&store, &publish);
            first.ChangeMode(c.first);
            first.Engage(true);
            // The maintenance thread's drain.
            ASSERT_TRUE(store.ProcessQueue());
        }
        // The first manager and autopilot are destroyed before this one is built, so the mode can
        // only come from what was stored.
        ConfigManagerImplementation store(&publish);
        Autopilot second(&store, &publish);
        RecordingObserver observer(&second);
        EXPECT_EQ(observer.PilotMode(), c.second);
        EXPECT_FALSE(observer.PilotEngaged());
    }
}

TEST(PilotModeText, EveryModeHasItsText)
{
    // Values below -2 or above 3 both give Unknown Mode.
    const std::pair<int, const char*> cases[] = {{-3, "Unknown Mode"}, {-2, "Rudder Timing"}, {-1, "Sea Trial"},
                                                 {0, "Compass"},       {1, "True Wind"},      {2, "Power Steer"},
                                                 {3, "Apparent Wind"}, {4, "Unknown Mode"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Pilot::GetStringForPilotMode(static_cast<ePilotMode>(c.first)), c.second) << c.first;
    }
}

// Checks in its callbacks that a mode change never happens while engaged, and
// that it is never called between leaving and coming back.
class InvariantObserver : public IPilotStateObserver {
public:
    explicit InvariantObserver(Autopilot* autopilot) : IPilotStateObserver(autopilot) {}
    ~InvariantObserver() override { UnregisterPilotStateObserver(); }
    void PilotEngageCallback() override { CheckAway(); }
    void PilotModeChangeCallback() override
    {
        CheckAway();
        if (PilotEngaged()) {
            ++modeChangesWhileEngaged;
        }
    }
    // Unregistering before marking away means any callback counted while away arrived after
    // unregistration returned.
    void Leave()
    {
        UnregisterPilotStateObserver();
        away = true;
    }
    // Clearing away before registering keeps a callback that arrives right after registering from
    // being miscounted.
    void Return()
    {
        away = false;
        RegisterPilotStateObserver();
    }
    // Atomics, because callbacks on the worker threads and the toggler thread touch these at the
    // same time.
    std::atomic<bool> away{false};
    std::atomic<int> callsWhileAway{0};
    std::atomic<int> modeChangesWhileEngaged{0};

private:
    void CheckAway()
    {
        if (away) {
            ++callsWhileAway;
        }
    }
};

TEST(AutopilotConcurrency, EngageAndModeChangeFromManyThreadsStayConsistent)
{
    FakeConfigManager store;
    RecordingBus publish;
    Autopilot autopilot(&store, &publish);
    InvariantObserver watcher(&autopilot);
    InvariantObserver toggled(&autopilot);
    auto doomed = std::make_unique<InvariantObserver>(&autopilot);
    publish.Clear();

    std::atomic<int> engagedAccepted{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Four workers, each running 3000 random actions seeded by its index: about a third engage, a
    // sixth disengage and half change mode.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < 3000; ++i) {
                const int action = static_cast<int>(random() % 6);
                if (action < 2) {
                    if (autopilot.Engage(true)) {
                        ++engagedAccepted;
                    }
                } else if (action < 3) {
                    autopilot.Engage(false);
                } else {
                    // random() % 8 - 3 spans -3 to 4, so the refused -3 and 4 are exercised along
                    // with every real mode.
                    autopilot.ChangeMode(static_cast<ePilotMode>(static_cast<int>(random() % 8) - 3));
                }
            }
        });
    }
    std::thread toggler([&] {
        while (!stop) {
            toggled.Leave();
            std::this_thread::yield();
            toggled.Return();
        }
    });
    // Destroys an observer partway through the run, so the unregister in its destructor happens
    // while notifications may be under way.
    std::thread destroyer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        doomed.reset();
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // Set only after the workers finish, so the toggler keeps leaving and returning for the whole
    // run.
    stop = true;
    toggler.join();
    destroyer.join();

    EXPECT_EQ(watcher.modeChangesWhileEngaged, 0);
    EXPECT_EQ(toggled.callsWhileAway, 0);

    // Replaying the published items: engage status alternates, every mode
    // item differs from the one before and comes while disengaged.
    // Leaving Power Steer is the one exception: Compass is published just
    // before the disengage (and again when Compass was the mode asked for).
    int engaged = 0;
    // The replay starts disengaged in mode 0, the state of a pilot built over an empty store,
    // because the bus was cleared right after construction.
    int mode = 0;
    int engagedItems = 0;
    bool leftPowerSteer = false;
    const auto items = PublishedValues(publish);
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.field == cEngageField) {
            ASSERT_NE(item.value, engaged) << "engage status published twice";
            engaged = item.value;
            // Sums the engage items so they can be matched against the count of Engage(true) calls
            // that returned true.
            engagedItems += engaged;
            continue;
        }
        if (engaged != 0) {
            ASSERT_EQ(mode, ePilotModePowerSteer) << "mode published while engaged";
            ASSERT_EQ(item.value, ePilotModeCompass);
            ASSERT_LT(i + 1, items.size());
            ASSERT_EQ(items[i + 1], Engaged(0));
        }
        if (!leftPowerSteer) {
            ASSERT_NE(item.value, mode);
        }
        // Set when this mode item was the Compass published while engaged, so only the next mode
        // item may repeat it.
        leftPowerSteer = engaged != 0;
        // Refused modes are never published: only -2 to 3 appear.
        ASSERT_GE(item.value, -2);
        ASSERT_LE(item.value, 3);
        mode = item.value;
    }
    EXPECT_EQ(engagedItems, engagedAccepted.load());
    EXPECT_EQ(engaged, watcher.PilotEngaged() ? 1 : 0);
    EXPECT_EQ(mode, watcher.PilotMode());
    // The stored value must match too; the default of -100 makes a missing key fail.
    EXPECT_EQ(store.GetIntValue(Section::cAutopilot, Key::cPilotMode, -100), watcher.PilotMode());
}

}  // namespace
